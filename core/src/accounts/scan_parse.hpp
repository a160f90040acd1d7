#pragma once
// The pure half of the account scan: reading `dumpsys account` and `pm list packages`, sorting
// each account into "only the operator can remove it" or "owned by an app the wizard can act on",
// and the row the accounts screen shows for it. Kept free of the task runtime so that the fuzz
// target can build it alone.

#include <map>
#include <optional>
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
    // The user whose section of the dump lists the account: 0 for the phone's owner (and for the
    // line readers, which know no sections).
    int user = 0;
    bool operator==(const AccountRecord&) const = default;
};

// One line of the accounts screen.
struct AccountRow {
    std::string label;
    std::string status;
    bool operator==(const AccountRow&) const = default;
};

// The line readers: they look at each line alone, so a name that holds a line break can make
// them read a line of its own as another app's account. The phone's dump is read with
// read_account_dump(), which uses them only on the lines its structure vouches for.
//
// Every line `Account {name=NAME, type=TYPE}` of the text (leading and trailing blanks aside), in
// text order; an account printed twice gives two records. TYPE has no blank, comma or brace; NAME
// is the text up to the line's ", type=", which must stand in it only once (with two, either the
// name or the type could hold the other's words). Any other line that starts with "Account {"
// gives an unreadable record.
std::vector<AccountRecord> parse_accounts(std::string_view dump);

// Account type -> package from every line `[ServiceInfo: ]AuthenticatorDescription {type=TYPE},
// ComponentInfo{PKG/CLASS}[, uid N]` of the text whose PKG is a package name; a later line for the
// same type wins.
AuthenticatorMap parse_authenticators(std::string_view dump);

// The ids of the phone's users from `pm list users` (a tab before each user):
//   Users:
//     UserInfo{0:Owner:c13} running
//     UserInfo{10:Work profile:1030}
// nullopt when the answer cannot be read (no "Users:" line, or not one user line).
std::optional<std::set<int>> parse_user_list(std::string_view output);

// One entry of `pm list users`: a user with its id and the name the phone gives it ("Owner",
// "Secure Folder", "XSpace", "DUAL_APP"), or, with id -1, text of the list that is no user line
// (`name` then holds it as the phone printed it).
struct UserLine {
    int id = -1;
    std::string name;
    bool operator==(const UserLine&) const = default;
};

// Every entry of `pm list users`, in list order:
//   Users:
//     UserInfo{0:Owner:c13} running
//     UserInfo{150:Secure Folder:10061030} running
// A name is its user's to choose, ':' and '}' included, so an entry is read from its id (before
// the first ':') and its flags (hex digits between the last ':' and the closing "}" or
// "} running"). A name may also hold a line break: the lines after an entry that is not closed
// yet belong to it until one closes it; such a line that reads as another user's own line counts
// as that user as well. A line that belongs to no user, or an entry never closed, is kept with
// id -1: a list the reader does not know never reads as fewer users than parse_user_list() finds.
// User 0 is kept once; at most kMaxUserLines entries, each at most kMaxUserText bytes (what is
// longer is cut). nullopt without "Users:" or without a single entry after it.
inline constexpr std::size_t kMaxUserLines = 64;
inline constexpr std::size_t kMaxUserText = 1024;
std::optional<std::vector<UserLine>> parse_users(std::string_view output);

// Whether the dump has a section for a user other than the owner (user 0, whom every phone has):
// only then does reading it need the phone's list of users.
bool names_other_users(std::string_view dump);

// The whole `dumpsys account` as its structure allows it to be read.
struct AccountDump {
    // The dump does not have the shape the account service prints: most likely text an app chose
    // (an account's name, an authenticator's type) holds line breaks and so added lines of its
    // own, possibly lines that pose as another app's account. Nothing in it may be acted on:
    // `accounts` then holds account_lines() of the whole dump (whose lines they are cannot be
    // told), and the rest is empty.
    bool bent = false;
    // The owner's (user 0's) accounts and authenticators: what the clearance acts on.
    std::vector<AccountRecord> accounts;
    AuthenticatorMap authenticators;
    // The accounts of the phone's other users (a work profile, a second user, a Secure Folder),
    // each with its user, in dump order, and each such user's authenticators. Nothing clears,
    // removes or claims them: the owner's commands cannot reach another user's apps.
    std::vector<AccountRecord> other_users_accounts;
    std::map<int, AuthenticatorMap> other_users_authenticators;
    // dumpsys stopped waiting for the account service and said so on the dump's last line,
    //   *** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***
    // so the later users' sections (or the rest of one) are missing: the dump says nothing
    // about the phone's accounts and is read again. `accounts` and `authenticators` are empty.
    bool unfinished = false;
    // The owner's section was read whole with its authenticators loaded
    // ("RegisteredServicesCache: N services", not "services not loaded"): the account service
    // itself answered, settled, for user 0. An error text or an empty answer, which also reads
    // as no account, never is.
    bool owner_whole = false;
    bool operator==(const AccountDump&) const = default;
};

// Every line of the dump that starts with "Account {", once each, as the phone printed it (blanks
// around it aside, cut as for the screen), as unreadable records.
std::vector<AccountRecord> account_lines(std::string_view dump);

// Reads the dump section by section; `users` are the ids of the users the phone has (user 0 is
// always taken as one). A section is "User UserInfo{ID:...}:" for a user of `users`, at most once
// per user, then at once "Accounts: N" and exactly N account lines, each a whole
// `Account {name=..., type=...}`, and then the other parts, each at most once and in this order:
//   the history: "AccountId, Action_Type, timestamp, UID, TableName, Key", "Accounts History"
//     and its rows, up to a blank line;
//   "Active Sessions: N" and exactly N lines;
//   "RegisteredServicesCache: N services" and exactly N authenticator lines (no type twice), or
//     "RegisteredServicesCache: services not loaded";
//   the visibility: "Account visibility:" and its rows, up to the next section.
// Blank lines may stand between parts, nothing else; indentation is not looked at. Account lines,
// authenticator lines and headers stand nowhere else, and no row of the history or the visibility
// ends like an entry of a counted list ("}" or ", uid N"): such a line can only be the rest of an
// entry that a line break pushed out of its list. Anything before the first section that is none
// of these (a warning from the phone's linker) is passed over. Any other shape makes the dump
// bent. A dump that is not bent gives what parse_accounts() and parse_authenticators() give for
// its account and authenticator lines, each under the user whose section holds it. Text without
// any section and without such lines (an error message, nothing at all) is read as no accounts. A
// dump whose last line (blank lines aside) is dumpsys's time-out line is unfinished, whatever comes
// before it.
AccountDump read_account_dump(std::string_view dump, const std::set<int>& users);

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

// "{name}  ({display name})", status "inProgress"; the display name is the app's label when
// `labels` (the phone's app list) names its authenticator (see display_name_for_account).
AccountRow account_row(const AccountRecord& account, const AuthenticatorMap& authenticators,
                       const AppLabels* labels = nullptr);

}  // namespace tavelle::accounts
