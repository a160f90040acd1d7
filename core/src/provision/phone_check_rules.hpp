#pragma once
// The pure half of the phone check: what the phone told (its maker's ROM properties, the
// launcher's install, a secure setting written back, its users, its owners) in, what stands in
// the way of a setup and what the operator should know out, each with the sentence that says
// what to do on this phone. Kept free of the task runtime so that the fuzz target builds it
// alone.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/scan_parse.hpp"
#include "adb/maker.hpp"
#include "adb/owners.hpp"

namespace tavelle::provision {

// The codes the page and the console know.
namespace check_code {
inline constexpr std::string_view kInstallBlocked = "installBlocked";
inline constexpr std::string_view kShellPermissionsBlocked = "shellPermissionsBlocked";
inline constexpr std::string_view kExtraUsers = "extraUsers";
inline constexpr std::string_view kOtherOwner = "otherOwner";
inline constexpr std::string_view kProfileOwner = "profileOwner";
inline constexpr std::string_view kLauncherUnavailable = "launcherUnavailable";
// The phone did not answer the check's questions (it went away, or its screen locked adb out):
// nothing else can be told of it.
inline constexpr std::string_view kPhoneNotAnswering = "phoneNotAnswering";
// Warnings.
inline constexpr std::string_view kMakerMayRefuseOwner = "makerMayRefuseOwner";
inline constexpr std::string_view kInstallConfirmOnPhone = "installConfirmOnPhone";
}  // namespace check_code

// The ROM properties the check reads, in this order (RomProps::values): among them every one the
// maker reader asks for (adb::maker_properties()).
inline constexpr std::array<std::string_view, 14> kRomProperties = {
    "ro.miui.ui.version.name",      // MIUI: "V14", "V816"
    "ro.mi.os.version.name",        // HyperOS: "OS1.0", "OS2.0"
    "persist.security.adbinstall",  // Xiaomi "Install via USB": "1" when on
    "persist.security.adbinput",    // Xiaomi "USB debugging (Security settings)": "1" when on
    "ro.build.version.oneui",       // Samsung One UI: "60100" is 6.1
    "ro.build.version.opporom",     // ColorOS
    "ro.build.version.oplusrom",    // ColorOS, realme UI, OxygenOS (OPlus)
    "ro.vivo.os.version",           // vivo Funtouch OS, OriginOS
    "ro.vivo.os.name",              // "Funtouch"
    "ro.build.version.emui",        // Huawei EMUI
    "ro.build.version.magic",       // Honor MagicOS
    "ro.product.manufacturer",      // "Xiaomi", "samsung", "TECNO" ...
    "ro.product.brand",             // "Redmi", "INFINIX" ...
    "ro.build.version.sdk",         // "34"
};

// The values of kRomProperties, in its order; "" where the phone has none.
struct RomProps {
    std::array<std::string, kRomProperties.size()> values{};
    std::string_view get(std::string_view name) const;
};

// The answer of one shell line that ran `getprop NAME` for each of kRomProperties, one value a
// line. A value is the phone's text and may hold a line break; then the lines no longer match
// the names one to one and nullopt says so (each is read alone then).
std::optional<RomProps> read_rom_props(std::string_view answer);

// The phone's maker, by the one maker reader (adb::maker_from_properties).
adb::Maker maker_of(const RomProps& props);

// The launcher on the phone, as the check's install step left it.
struct LauncherFacts {
    bool installed = false;
    // This check installed it: installs from the computer go through.
    bool installed_now = false;
    // A launcher APK stands beside the wizard.
    bool apk_beside = false;
    // adb's answer to the install that failed last (lower case); empty when none failed.
    std::string refusal;
};

// What `settings put secure KEY VALUE` (or `settings delete`) answered: nothing when the phone
// took it, and e.g.
//   java.lang.SecurityException: Permission denial: writing to settings requires:
//   android.permission.WRITE_SECURE_SETTINGS
// when it refuses settings from the computer.
enum class SettingsAnswer { Accepted, Refused, Unknown };
SettingsAnswer read_settings_answer(std::string_view answer);

// Who owns the phone, as `dpm list-owners` prints it:
//   no owners
// or
//   2 owners:
//   User 0: admin=com.other.mdm/.Receiver,DeviceOwner
//   User 0: admin=com.google.android.gms/.kids.account.receiver.ProfileOwnerReceiver,ProfileOwner
// (Android 15 writes "User  0:" with two blanks).
struct Owners {
    // The device owner's admin component; empty when there is none.
    std::string device_owner;
    // The profile owners of user 0.
    std::vector<std::string> profile_owners;
};
// The check's view of what the owner reader found; nullopt when it could not read the phone.
std::optional<Owners> owners_from(const adb::PhoneOwners& read);
// `dpm list-owners` read by the owner reader; nullopt when the answer is none of its forms (an
// Android before 12 knows no list-owners).
std::optional<Owners> read_owner_list(std::string_view answer);

// An app whose data the clearance will clear (and which it may go on to remove and put back),
// because an account of the owner belongs to it; by the catalogue's name, else its package.
struct ClearedApp {
    std::string pkg;
    std::string name;
    bool operator==(const ClearedApp&) const = default;
};

// The installed apps (`installed`: `pm list packages -3`) that hold an account of the owner in
// `dump` which the clearance acts on itself (classify_account with the system image's apps), once
// each, in dump order. nullopt when the dump cannot be acted on (bent or unfinished): what will be
// cleared is unknown then, never "nothing".
std::optional<std::vector<ClearedApp>> apps_to_clear(const accounts::AccountDump& dump,
                                                     const std::set<std::string>& installed,
                                                     const std::set<std::string>& system_image);

// The owner's accounts in `dump` that only the operator can remove (Google's, the system
// image's, the unreadable), each as the accounts screen labels it ("NAME  (Google)"), once each,
// in dump order: a run that ends with the phone clean had them removed by hand, and the customer
// signs in to them again. Empty for a dump that cannot be read (bent or unfinished).
std::vector<std::string> operator_accounts(const accounts::AccountDump& dump,
                                           const std::set<std::string>& system_image);

// Everything the check read. An unanswered read leaves its part unknown.
struct PhoneFacts {
    // The phone answered the check's reads (a runner error on any of them: false).
    bool answered = true;
    RomProps props;
    LauncherFacts launcher;
    SettingsAnswer settings = SettingsAnswer::Unknown;
    std::optional<std::vector<accounts::UserLine>> users;
    // `pm list users`' answer when it could not be read, to show (cut).
    std::string users_text;
    std::optional<Owners> owners;
    // What the clearance would clear, read from the account dump; nullopt when unknown.
    std::optional<std::vector<ClearedApp>> will_clear;
};

struct CheckItem {
    std::string code;
    std::string message;
    bool operator==(const CheckItem&) const = default;
};

struct PhoneCheck {
    std::vector<CheckItem> blockers;
    std::vector<CheckItem> warnings;
    std::optional<std::vector<ClearedApp>> will_clear;
    bool ready() const { return blockers.empty(); }
    bool operator==(const PhoneCheck&) const = default;
};

// What stands in the way, in the order the operator should mend it: the installs, the settings,
// the users, the owners, the launcher.
PhoneCheck assess(const PhoneFacts& facts);

// {"ready": bool, "blockers": [{"code", "message"}...], "warnings": [...],
//  "willClear": [{"pkg", "name"}...] or null when unknown}
nlohmann::ordered_json check_json(const PhoneCheck& check);
// The items of a check as the event and the answer carry them.
nlohmann::ordered_json items_json(const std::vector<CheckItem>& items);

}  // namespace tavelle::provision
