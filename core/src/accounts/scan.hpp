#pragma once
// The account scan on the phone: the account dump, the user-installed and system-image package
// lists, and the `account-scan-update` event that keeps the accounts screen up to date. A dump
// that fails reads as empty (no accounts), a package list that fails as none at all; the clearance
// guards against taking an unreachable phone for a clean one, or a failed list for removed apps.

#include <asio/awaitable.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/scan_parse.hpp"
#include "adb/runner.hpp"
#include "lib/events.hpp"

namespace tavelle::accounts {

// `adb -s SERIAL shell dumpsys account`; the empty text on a runner error.
asio::awaitable<std::string> dump_accounts(adb::AdbRunner& runner, std::string serial);

// `adb -s SERIAL shell pm list users`, the ids of the phone's users; nullopt when the answer could
// not be read (a runner error, or no list in it).
asio::awaitable<std::optional<std::set<int>>> list_users(adb::AdbRunner& runner,
                                                         std::string serial);

// `pm list packages -3 --user 0`, the apps the owner installed; nullopt when the list could not
// be read (a runner error, or an answer without a single package line).
asio::awaitable<std::optional<std::set<std::string>>> list_user_packages(adb::AdbRunner& runner,
                                                                         std::string serial);

// `pm list packages -s --user 0`, the apps of the phone's system image; nullopt when the list
// could not be read (every system image has apps, so an empty list is a failed read too).
asio::awaitable<std::optional<std::set<std::string>>> list_system_packages(adb::AdbRunner& runner,
                                                                           std::string serial);

// run_events::account_scan {"phase", "message", "accounts": [{"label", "status"}...]} to every
// listener, with "rechecked": true after the operator's re-check found the same accounts.
void emit_account_scan_update(const Events& events, std::string_view phase,
                              std::string_view message, const std::vector<AccountRow>& rows,
                              bool rechecked = false);

}  // namespace tavelle::accounts
