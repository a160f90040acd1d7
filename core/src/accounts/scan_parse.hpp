#pragma once
// The pure half of the account scan: reading `dumpsys account` and `pm list packages`, sorting
// each account into "only the operator can remove it" or "owned by an app the wizard can act on",
// and the row the accounts screen shows for it. Kept free of the task runtime so that the fuzz
// target can build it alone.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalogue.hpp"

namespace tavelle::accounts {

// Android package-name syntax: at least two dot-separated segments of ASCII letters, digits and
// underscores, each starting with a letter. Only such names go into backup paths or removal
// commands, or count as the owner of an account.
bool is_package_name(std::string_view name);

// One account as the phone prints it. Two records are the same account when all fields are equal.
struct AccountRecord {
    std::string name;
    std::string type;
    // A line that starts like an account but cannot be read as one: `name` holds the line as the
    // phone printed it, `type` is empty, and only the operator can remove the account.
    bool unreadable = false;
    bool operator==(const AccountRecord&) const = default;
};

// One line of the accounts screen.
struct AccountRow {
    std::string label;
    std::string status;
    bool operator==(const AccountRow&) const = default;
};

// Every line `Account {name=NAME, type=TYPE}` of the dump (leading and trailing blanks aside), in
// text order; an account printed twice gives two records. TYPE has no blank, comma or brace; NAME
// is the text up to the line's last ", type=". Any other line that starts with "Account {" gives
// an unreadable record.
std::vector<AccountRecord> parse_accounts(std::string_view dump);

// Account type -> package from every line `[ServiceInfo: ]AuthenticatorDescription {type=TYPE},
// ComponentInfo{PKG/CLASS}[, uid N]` of the dump whose PKG is a package name; a later line for the
// same type wins.
AuthenticatorMap parse_authenticators(std::string_view dump);

// The names of `pm list packages` output ("package:NAME" lines, blanks and CRs around them
// ignored; other lines skipped).
std::set<std::string> parse_package_list(std::string_view output);

// The owners whose accounts only a person can remove on the phone itself.
inline constexpr std::string_view kSystemAccountOwners[] = {
    "com.google.android.gms", "com.google.android.gsf", "com.android.exchange", "com.android.email",
    "com.samsung.android.email.provider"};

struct AccountClass {
    // True: only the operator can remove the account; `owner` is then empty.
    bool operator_only = true;
    std::string owner;
};

// Operator-only when the record is unreadable, when the type mentions "google" in any letter case, when no owner can be
// resolved, when the owner is one of kSystemAccountOwners, or when the owner is an app of the
// phone's system image (`system_image`, the `pm list packages -s` names): such an app can be
// neither cleared away nor removed by us, and the account helper cannot claim its accounts.
// Otherwise app-owned by owner_package_for_account().
AccountClass classify_account(const AccountRecord& account, const AuthenticatorMap& authenticators,
                              const std::set<std::string>& system_image = {});

// "{name}  ({display name})", status "inProgress".
AccountRow account_row(const AccountRecord& account, const AuthenticatorMap& authenticators);

}  // namespace tavelle::accounts
