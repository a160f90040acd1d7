// libFuzzer target for the account dump readers: arbitrary bytes as `dumpsys account` output and
// as `pm list packages` and `pm list users` output. Besides the sanitizers' checks it traps when a
// result breaks what the clearance relies on: every record and map entry is non-empty valid UTF-8
// that the phone's text really contained, a type has no blank, comma or brace, an owner is a
// package name, an unreadable account is never given an owner, and classification never answers
// an owner for an operator-only account. The dump read by its structure gives, when not bent,
// exactly what the line readers give, each account under its section's user (the owner's apart
// from the others'), and when bent nothing to act on.
//
// The same bytes also describe a phone (see phone_from()), whose dump is made here as the account
// service prints it: the accounts' names and types come from the input and may hold line breaks.
// A dump with any name or type that holds one must be bent; a dump that is not bent yields only
// the phone's own accounts and authenticators, so never an account of a type a name carries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/scan_parse.hpp"
#include "lib/text.hpp"

namespace {

using namespace tavelle::accounts;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_text(const std::string& text) {
    check(!text.empty());
    check(tavelle::is_valid_utf8(text));
    check(text.find('\n') == std::string::npos);
}

void check_line_readers(std::string_view input) {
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
        // One way only to split the line into a name and a type.
        std::string line = "Account {name=" + account.name + ", type=" + account.type + "}";
        check(line.find(", type=") == line.rfind(", type="));
        if (valid) check(input.find(line) != std::string_view::npos);
        check(row.label.rfind(account.name + "  (", 0) == 0 && row.label.back() == ')');
    }
    for (const auto& [type, package] : authenticators) {
        check_text(type);
        check_text(package);
        check(type.find_first_of(" \t,{}") == std::string::npos);
        check(is_package_name(package));
    }
}

void check_dump_reader(std::string_view input) {
    for (const auto& users : {std::set<int>{0}, std::set<int>{0, 10, 11}}) {
        auto read = read_account_dump(input, users);
        if (read.bent) {
            check(read.authenticators.empty());
            check(read.other_users_accounts.empty() && read.other_users_authenticators.empty());
            check(read.accounts == account_lines(input));
            for (const auto& account : read.accounts) {
                check(account.unreadable && account.type.empty());
                check_text(account.name);
                check(classify_account(account, {}).operator_only);
            }
        } else {
            // The owner's and the other users' accounts together are the dump's account lines.
            std::vector<AccountRecord> all;
            for (const auto& account : read.accounts) {
                check(account.user == 0);
                all.push_back(account);
            }
            for (const auto& account : read.other_users_accounts) {
                check(account.user != 0 && users.contains(account.user));
                all.push_back(account);
                all.back().user = 0;
            }
            auto lines = parse_accounts(input);
            auto order = [](const AccountRecord& a, const AccountRecord& b) {
                return std::tie(a.name, a.type, a.unreadable) < std::tie(b.name, b.type, b.unreadable);
            };
            std::sort(all.begin(), all.end(), order);
            std::sort(lines.begin(), lines.end(), order);
            check(all == lines);
            // Every user's authenticators come from the dump's lines, and together name every
            // type the line reader finds.
            std::set<std::string> types;
            auto from_lines = parse_authenticators(input);
            auto check_map = [&](const AuthenticatorMap& map) {
                for (const auto& [type, package] : map) {
                    check(from_lines.contains(type) && is_package_name(package));
                    types.insert(type);
                }
            };
            check_map(read.authenticators);
            for (const auto& [user, map] : read.other_users_authenticators) {
                check(user != 0 && users.contains(user));
                check_map(map);
            }
            check(types.size() == from_lines.size());
        }
    }
    if (auto users = parse_user_list(input)) {
        check(!users->empty());
        for (int id : *users) check(id >= 0);
    }
}

// A phone described by the input: the first byte picks the form of the dump, the rest holds up
// to eight accounts, separated by 0x1F, each NAME 0x1E TYPE (no 0x1E: the type "com.evil.app"; no
// name: an authenticator of that type without accounts).
struct Phone {
    int android = 11;
    bool two_users = false;   // the owner and user 10, every other account the latter's
    bool work_locked = false; // user 10 locked: no visibility part for it
    bool sessions = false;    // an active session names each account
    struct Account {
        std::string name;
        std::string type;
        int user;
    };
    std::vector<Account> accounts;
    std::vector<std::string> authenticator_types;
};

Phone phone_from(std::string_view input) {
    Phone phone;
    if (input.empty()) return phone;
    auto form = static_cast<unsigned char>(input[0]);
    constexpr int kVersions[] = {6, 7, 11};
    phone.android = kVersions[form % 3];
    phone.two_users = (form & 8) != 0;
    phone.work_locked = (form & 16) != 0;
    phone.sessions = (form & 32) != 0;
    std::string_view rest = input.substr(1);
    while (!rest.empty() && phone.accounts.size() < 8) {
        auto end = rest.find('\x1f');
        auto record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto split = record.find('\x1e');
        // What reaches the dump is UTF-8: the reader makes it so.
        std::string name = tavelle::utf8_lossy(record.substr(0, split));
        std::string type = split == std::string_view::npos
                               ? std::string("com.evil.app")
                               : tavelle::utf8_lossy(record.substr(split + 1));
        // Android refuses an account without a name or a type.
        if (type.empty()) continue;
        if (name.empty()) {
            phone.authenticator_types.push_back(std::move(type));
            continue;
        }
        int user = phone.two_users && phone.accounts.size() % 2 == 1 ? 10 : 0;
        phone.accounts.push_back({std::move(name), std::move(type), user});
    }
    return phone;
}

// A type the authenticator reader takes: no blank (as RE2's \s: no vertical tab), comma or brace.
bool plain_type(const std::string& type) {
    return type.find_first_of(" \t\n\f\r,{}") == std::string::npos;
}

// The dump as the account service prints it, and the authenticators it really has: one per
// type, owned by com.app.pN.
std::pair<std::string, AuthenticatorMap> dump_of(const Phone& phone) {
    std::vector<std::string> types;
    auto add_type = [&](const std::string& added) {
        bool known = false;
        for (const auto& type : types) known = known || type == added;
        if (!known) types.push_back(added);
    };
    for (const auto& account : phone.accounts) add_type(account.type);
    for (const auto& type : phone.authenticator_types) add_type(type);
    auto owner = [&](const std::string& type) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] == type) return "com.app.p" + std::to_string(i);
        }
        return std::string();
    };
    AuthenticatorMap real;
    for (const auto& type : types) {
        if (plain_type(type)) real[type] = owner(type);
    }
    std::string dump;
    const std::vector<int> users = phone.two_users ? std::vector<int>{0, 10} : std::vector<int>{0};
    for (int user : users) {
        dump += user == 0 ? "User UserInfo{0:Owner:c13}:\n" : "User UserInfo{10:Work profile:1030}:\n";
        int count = 0;
        for (const auto& account : phone.accounts) count += account.user == user;
        dump += "  Accounts: " + std::to_string(count) + "\n";
        for (const auto& account : phone.accounts) {
            if (account.user != user) continue;
            dump += "    Account {name=" + account.name + ", type=" + account.type + "}\n";
        }
        dump += "\n";
        if (phone.android >= 7) {
            dump += "  AccountId, Action_Type, timestamp, UID, TableName, Key\n  Accounts History\n"
                    "  1,action_account_add,2021-03-01 10:12:13,10123,accounts,0\n\n";
        }
        dump += "  Active Sessions: " +
                std::to_string(phone.sessions ? phone.accounts.size() : 0) + "\n";
        if (phone.sessions) {
            for (const auto& account : phone.accounts) {
                dump += "    Session: expectLaunch false, connected true, stats (0/0/0), lifetime "
                        "0.1, removeAccount, account Account {name=" +
                        account.name + ", type=" + account.type + "}\n";
            }
        }
        dump += "\n  RegisteredServicesCache: " + std::to_string(types.size()) + " services\n";
        for (std::size_t i = 0; i < types.size(); ++i) {
            dump += "    ServiceInfo: AuthenticatorDescription {type=" + types[i] +
                    "}, ComponentInfo{" + owner(types[i]) + "/" + owner(types[i]) +
                    ".Auth}, uid " + std::to_string(10100 + i) + "\n";
        }
        if (phone.android >= 8 && !(user == 10 && phone.work_locked)) {
            dump += "\n  Account visibility:\n";
            for (const auto& account : phone.accounts) {
                if (account.user != user) continue;
                dump += "    " + account.name + "\n      " + owner(account.type) + ", 1\n";
            }
        }
        dump += "\n";
    }
    return {std::move(dump), std::move(real)};
}

void check_phone(std::string_view input) {
    auto phone = phone_from(input);
    auto [dump, real] = dump_of(phone);
    std::set<int> users = {0};
    if (phone.two_users) users.insert(10);
    auto read = read_account_dump(dump, users);

    bool line_break = false;
    for (const auto& type : phone.authenticator_types) {
        line_break = line_break || type.find('\n') != std::string::npos;
    }
    for (const auto& account : phone.accounts) {
        line_break = line_break || account.name.find('\n') != std::string::npos ||
                     account.type.find('\n') != std::string::npos;
    }
    if (line_break) check(read.bent);
    if (read.bent) {
        check(read.authenticators.empty());
        for (const auto& account : read.accounts) check(account.unreadable);
        return;
    }
    // Not bent: the phone's own accounts in the dump's order, the owner's apart from user 10's,
    // each as it is or unreadable, and under its own user.
    for (int user : users) {
        std::vector<Phone::Account> printed;
        for (const auto& account : phone.accounts) {
            if (account.user == user) printed.push_back(account);
        }
        const auto& accounts = user == 0 ? read.accounts : read.other_users_accounts;
        check(accounts.size() == printed.size());
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            const auto& account = accounts[i];
            check(account.user == user);
            if (account.unreadable) continue;
            check(account.name == printed[i].name && account.type == printed[i].type);
        }
    }
    // (A structured binding is captured by name: clang 14 takes no other way.)
    auto check_real = [&real = real](const AuthenticatorMap& map) {
        for (const auto& [type, package] : map) {
            auto it = real.find(type);
            check(it != real.end() && it->second == package);
        }
    };
    check_real(read.authenticators);
    for (const auto& [user, map] : read.other_users_authenticators) {
        check(user == 10 && phone.two_users);
        check_real(map);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_line_readers(input);
    check_dump_reader(input);
    check_phone(input);
    for (const auto& package : parse_package_list(input)) {
        check(!package.empty());
        check(tavelle::is_valid_utf8(package));
    }
    return 0;
}
