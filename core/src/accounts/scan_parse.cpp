#include "accounts/scan_parse.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "lib/text.hpp"

namespace tavelle::accounts {

namespace {

// The phone's text as valid UTF-8, so that every name read from it can go into an event.
std::string valid_text(std::string_view dump) {
    return is_valid_utf8(dump) ? std::string(dump) : utf8_lossy(dump);
}

}  // namespace

// `dumpsys account` on Android 11 (RE2 keeps every match linear in the length of the dump):
//   User UserInfo{0:Owner:c13}:
//     Accounts: 2
//       Account {name=ali.veli@gmail.com, type=com.google}
//       Account {name=+905551112233, type=com.whatsapp}
//   ...
//     RegisteredServicesCache: 2 services
//       ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com.whatsapp/
//           com.whatsapp.accountsync.AccountAuthenticatorService}, uid 10123
std::vector<AccountRecord> parse_accounts(std::string_view dump) {
    static const RE2 pattern(R"(Account \{name=(.+?), type=(.+?)\})");
    std::string text = valid_text(dump);
    re2::StringPiece rest(text);
    std::vector<AccountRecord> accounts;
    std::string name;
    std::string type;
    while (RE2::FindAndConsume(&rest, pattern, &name, &type)) {
        accounts.push_back({std::move(name), std::move(type)});
    }
    return accounts;
}

AuthenticatorMap parse_authenticators(std::string_view dump) {
    // The package is the component's text before its slash: no slash, brace or line break in it.
    static const RE2 pattern(R"(AuthenticatorDescription \{type=(.+?)\}, ComponentInfo\{([^/}\n]+)/)");
    std::string text = valid_text(dump);
    re2::StringPiece rest(text);
    AuthenticatorMap authenticators;
    std::string type;
    std::string package;
    while (RE2::FindAndConsume(&rest, pattern, &type, &package)) {
        authenticators.insert_or_assign(std::move(type), std::move(package));
    }
    return authenticators;
}

// `pm list packages -3`:
//   package:com.whatsapp
//   package:com.spotify.music
std::set<std::string> parse_package_list(std::string_view output) {
    auto names = package_lines(output);
    return {names.begin(), names.end()};
}

AccountClass classify_account(const AccountRecord& account, const AuthenticatorMap& authenticators,
                              const std::set<std::string>& system_image) {
    auto owner = owner_package_for_account(account.type, authenticators);
    if (!owner) return {};
    if (to_lower_ascii(account.type).find("google") != std::string::npos) return {};
    bool system_owner = std::find(std::begin(kSystemAccountOwners), std::end(kSystemAccountOwners),
                                  *owner) != std::end(kSystemAccountOwners);
    if (system_owner || system_image.contains(*owner)) return {};
    return {.operator_only = false, .owner = std::move(*owner)};
}

AccountRow account_row(const AccountRecord& account, const AuthenticatorMap& authenticators) {
    std::optional<std::string> authenticator;
    if (auto it = authenticators.find(account.type); it != authenticators.end()) {
        authenticator = it->second;
    }
    return {account.name + "  (" + display_name_for_account(account.type, authenticator) + ")",
            "inProgress"};
}

}  // namespace tavelle::accounts
