#pragma once
// What the wizard knows about well-known apps without asking the phone: their display names, the
// account types they register and which package owns each type. An account on Android names only
// its type ("com.whatsapp", "com.facebook.auth.login"), so these tables, together with the
// authenticators the phone lists, tell the clearance which app to act on and tell the operator
// whose account it is. Pure data and two look-ups; no phone command.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavelle::accounts {

// Account type -> the package that declares its authenticator, as read from the phone.
using AuthenticatorMap = std::map<std::string, std::string, std::less<>>;

// Package name -> display name; 68 well-known apps, exact (case-sensitive) keys.
const std::map<std::string_view, std::string_view>& known_app_names();

// Account type -> owning package; 68 types, exact keys. Its values are exactly the packages of
// known_app_names(). Its keys also decide which orphaned accounts the account helper may claim.
const std::map<std::string_view, std::string_view>& account_type_owners();

// The account types of Instagram and Threads, which have the form of the apps' web host names.
inline constexpr std::string_view kInstagramAccountType = "instagram.com";
inline constexpr std::string_view kThreadsAccountType = "threads.net";

// An account type outside the tables stands for its own package when, lower-cased, it has at
// least three dot-separated segments of lower-case letters and digits, each starting with a
// letter.
inline constexpr std::string_view PACKAGE_NAME_PATTERN =
    R"(^[a-z][a-z0-9]*(\.[a-z][a-z0-9]*){2,}$)";

// The package that owns accounts of `account_type`: the phone's authenticator for the type, else
// the type table, else the type itself (letter case kept) when it matches PACKAGE_NAME_PATTERN
// once lower-cased; nothing when none applies.
std::optional<std::string> owner_package_for_account(std::string_view account_type,
                                                     const AuthenticatorMap& authenticators);

// Package -> the label the phone's own app list gives it (the launcher's export), for the apps
// that have one.
using AppLabels = std::map<std::string, std::string, std::less<>>;

// The accounts of the phone's own services, by account type, as the phone's account settings
// name them: "com.google" is "Google" (its authenticator, com.google.android.gms, is labelled
// "Google Play services"), "com.osp.app.signin" Samsung's, "com.xiaomi" Xiaomi's,
// "com.huawei.hwid" Huawei's.
const std::map<std::string_view, std::string_view>& service_account_names();

// How the operator sees an account's owner: the service's name for a service account type, else
// the label the phone's app list gives the authenticator package (`labels`, when given), else
// the catalogue's name for it, else that package name, else (no authenticator on the phone) the
// account type itself.
std::string display_name_for_account(std::string_view account_type,
                                     const std::optional<std::string>& authenticator_package,
                                     const AppLabels* labels = nullptr);

}  // namespace tavelle::accounts
