#include "accounts/scan_parse.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "lib/text.hpp"

namespace tavelle::accounts {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The phone's text as valid UTF-8, so that every name read from it can go into an event.
std::string valid_text(std::string_view dump) {
    return is_valid_utf8(dump) ? std::string(dump) : utf8_lossy(dump);
}

}  // namespace

bool is_package_name(std::string_view name) {
    int segments = 0;
    std::size_t start = 0;
    while (true) {
        auto end = name.find('.', start);
        auto segment = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || !is_ascii_letter(segment.front())) return false;
        for (char c : segment) {
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
        }
        ++segments;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments >= 2;
}

// `dumpsys account` on Android 11, read a line at a time with anchored patterns (RE2 keeps every
// match linear in the length of the line):
//   User UserInfo{0:Owner:c13}:
//     Accounts: 2
//       Account {name=ali.veli@gmail.com, type=com.google}
//       Account {name=+905551112233, type=com.whatsapp}
//   ...
//     RegisteredServicesCache: 2 services
//       ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com.whatsapp/
//           com.whatsapp.accountsync.AccountAuthenticatorService}, uid 10123
// An app chooses its accounts' names and its authenticator's type, so neither may be able to
// pose as another app's: a type has no blank, comma or brace, and a name is everything between
// "name=" and the last ", type=" of its line.
namespace {

template <typename OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        on_line(line);
        start = end + 1;
    }
}

// An unreadable line goes to the screen as it stands, but not at any length: a phone that prints
// megabytes on one line gets its first 200 bytes (cut on a character boundary) and an ellipsis.
constexpr std::size_t kRawLineLimit = 200;
std::string shown_line(std::string_view line) {
    if (line.size() <= kRawLineLimit) return std::string(line);
    std::size_t cut = kRawLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return std::string(line.substr(0, cut)) + "…";
}

std::string_view strip_blanks(std::string_view line) {
    while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

std::vector<AccountRecord> parse_accounts(std::string_view dump) {
    static const RE2 pattern(R"(Account \{name=(.+), type=([^\s,{}]+)\})");
    std::string text = valid_text(dump);
    std::vector<AccountRecord> accounts;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (!line.starts_with("Account {")) return;
        std::string name;
        std::string type;
        if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &name, &type)) {
            accounts.push_back({std::move(name), std::move(type)});
        } else {
            // Still an account on the phone (a name with a line break in it, a type we refuse):
            // only the operator can remove it, and the screen shows what the phone printed.
            accounts.push_back({shown_line(line), std::string(), true});
        }
    });
    return accounts;
}

AuthenticatorMap parse_authenticators(std::string_view dump) {
    // The whole line: the component is PACKAGE/CLASS (no blank, comma or brace in either), and
    // only ", uid N" may follow it. The package must be a package name.
    static const RE2 pattern(
        R"((?:ServiceInfo: )?AuthenticatorDescription \{type=([^\s,{}]+)\}, )"
        R"(ComponentInfo\{([^/}\s]+)/[^\s,{}]*\}(?:, uid \d+)?)");
    std::string text = valid_text(dump);
    AuthenticatorMap authenticators;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        std::string type;
        std::string package;
        if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &type, &package) &&
            is_package_name(package)) {
            authenticators.insert_or_assign(std::move(type), std::move(package));
        }
    });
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
    if (account.unreadable) return {};
    auto owner = owner_package_for_account(account.type, authenticators);
    if (!owner) return {};
    if (to_lower_ascii(account.type).find("google") != std::string::npos) return {};
    bool system_owner = std::find(std::begin(kSystemAccountOwners), std::end(kSystemAccountOwners),
                                  *owner) != std::end(kSystemAccountOwners);
    if (system_owner || system_image.contains(*owner)) return {};
    return {.operator_only = false, .owner = std::move(*owner)};
}

AccountRow account_row(const AccountRecord& account, const AuthenticatorMap& authenticators) {
    if (account.unreadable) return {account.name, "inProgress"};
    std::optional<std::string> authenticator;
    if (auto it = authenticators.find(account.type); it != authenticators.end()) {
        authenticator = it->second;
    }
    return {account.name + "  (" + display_name_for_account(account.type, authenticator) + ")",
            "inProgress"};
}

}  // namespace tavelle::accounts
