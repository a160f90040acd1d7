// libFuzzer target for the account dump readers: arbitrary bytes as `dumpsys account` output and
// as `pm list packages` output. Besides the sanitizers' checks it traps when a result breaks what
// the clearance relies on: every record and map entry is non-empty valid UTF-8 that the phone's
// text really contained, a type has no blank, comma or brace, an owner is a package name, an
// unreadable account is never given an owner, and classification never answers an owner for an
// operator-only account.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/scan_parse.hpp"
#include "lib/text.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_text(const std::string& text) {
    check(!text.empty());
    check(tavelle::is_valid_utf8(text));
    check(text.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace tavelle::accounts;

    auto accounts = parse_accounts(input);
    auto authenticators = parse_authenticators(input);
    bool valid = tavelle::is_valid_utf8(input);
    for (const auto& account : accounts) {
        check_text(account.name);
        auto kind = classify_account(account, authenticators);
        check(kind.operator_only == kind.owner.empty());
        auto row = account_row(account, authenticators);
        if (account.unreadable) {
            // Never acted on, and shown as the phone printed it.
            check(account.type.empty() && kind.operator_only && row.label == account.name);
            std::string_view shown = account.name;
            if (shown.ends_with("…")) shown.remove_suffix(std::string_view("…").size());
            if (valid) check(input.find(shown) != std::string_view::npos);
            continue;
        }
        check_text(account.type);
        check(account.type.find_first_of(" \t,{}") == std::string::npos);
        if (valid)
            check(input.find("Account {name=" + account.name + ", type=" + account.type + "}") !=
                  std::string_view::npos);
        check(row.label.rfind(account.name + "  (", 0) == 0 && row.label.back() == ')');
    }
    for (const auto& [type, package] : authenticators) {
        check_text(type);
        check_text(package);
        check(type.find_first_of(" \t,{}") == std::string::npos);
        check(is_package_name(package));
    }
    for (const auto& package : parse_package_list(input)) {
        check(!package.empty());
        check(tavelle::is_valid_utf8(package));
    }
    return 0;
}
