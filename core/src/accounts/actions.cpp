// Clearing, removing and the account helper. The package manager answers "Success" (or
// "Failure [DELETE_FAILED_INTERNAL_ERROR]", "Failed"), adb exits 0 either way; the text decides.
#include "accounts/actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <system_error>

#include "accounts/backup.hpp"
#include "accounts/scan.hpp"
#include "adb/owner_user.hpp"
#include "adb/quote.hpp"
#include "launcher/names.hpp"
#include "lib/phone_wait.hpp"
#include "lib/text.hpp"

namespace tavelle::accounts {

using adb::argv;
using adb::shell_quote;

namespace {

// The account helper removes a claimed account within this.
constexpr auto kHelperActs = std::chrono::milliseconds(1500);

bool succeeded(const adb::AdbResult& answer) {
    return answer && to_lower_ascii(*answer).find("success") != std::string::npos;
}

}  // namespace

// `pm clear` answers "Success", "Failed", or the maker's refusal, which is final:
//   java.lang.SecurityException: PID 14124 does not have permission
//   android.permission.CLEAR_APP_USER_DATA to clear data of package com.whatsapp   (Xiaomi)
//   java.lang.SecurityException: adb clearing user data is forbidden.               (OPPO)
asio::awaitable<ClearResult> clear_app_data(adb::AdbRunner& runner, std::string serial,
                                            std::string package) {
    if (!is_package_name(package)) co_return ClearResult{};
    auto& clock = runner.runtime().clock();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto answer = co_await runner.adb_shell(
            serial, fmt::format("pm clear {} {}", adb::kForOwner, shell_quote(package)), 60);
        if (succeeded(answer)) co_return ClearResult{true, std::nullopt};
        if (answer) {
            if (auto refusal = adb::read_refusal(adb::RefusedCommand::Clear, *answer)) {
                co_return ClearResult{false, refusal};
            }
        }
        // Nothing the phone prints says when a failed clear may go through: a plain second
        // later, as always.
        if (attempt == 1) co_await clock.sleep(std::chrono::seconds(1));
    }
    co_return ClearResult{};
}

asio::awaitable<UninstallResult> uninstall_app(adb::AdbRunner& runner, std::string serial,
                                               std::string package) {
    // adb hands `uninstall`'s argument to the phone's package manager; only a plain package name
    // is let through.
    if (!is_package_name(package)) co_return UninstallResult{false, "failed"};
    auto& clock = runner.runtime().clock();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto removed = co_await runner.adb_device(serial, argv("uninstall", package), 60);
        if (succeeded(removed)) co_return UninstallResult{true, *removed};
        // A phone whose adb uninstall refuses may still remove the app for user 0.
        auto for_user = co_await runner.adb_shell(
            serial, fmt::format("pm uninstall {} {}", adb::kForOwner, shell_quote(package)), 60);
        if (succeeded(for_user)) co_return UninstallResult{true, *for_user};
        // Nothing the phone prints says when a failed removal may go through: a plain wait.
        if (attempt < 3) co_await clock.sleep(std::chrono::milliseconds(1500));
    }
    co_return UninstallResult{false, "failed"};
}

asio::awaitable<HelperInstall> claim_orphan_account(adb::AdbRunner& runner, std::string serial,
                                                    AccountRecord account, HelperStatus& helper,
                                                    paths::Layout layout,
                                                    adb::ConfirmingPhone confirm) {
    HelperInstall result;
    if (!account_type_owners().contains(account.type)) co_return result;

    if (helper == HelperStatus::NotTried) {
        auto apk = layout.helper_apk();
        if (!apk) {
            helper = HelperStatus::Unavailable;
        } else {
            // Any older copy goes first, so the helper on the phone is the one beside us.
            (void)co_await runner.adb_device(serial, argv("uninstall", launcher::kHelperPackage),
                                             60);
            // Built in a variable first: g++ 12 frees a temporary passed into a coroutine twice.
            std::function<asio::awaitable<std::string>()> install =
                [&]() -> asio::awaitable<std::string> {
                auto answer = co_await runner.adb_device(
                    serial, argv("install", adb::kUserOption, adb::kOwnerUser, apk->string()),
                    adb::kConfirmCallSecs);
                co_return answer ? *answer : std::string();
            };
            auto installed =
                co_await adb::install_confirmed(runner.runtime().clock(), confirm, install);
            if (to_lower_ascii(installed).find("success") != std::string::npos) {
                helper = HelperStatus::Installed;
                result.installed_now = true;
            } else if (auto refusal = adb::read_install_refusal(confirm, installed)) {
                // Not the helper's fault: the phone refuses installs from the computer. It is
                // tried again once the phone takes them.
                result.refusal = refusal;
                co_return result;
            } else {
                helper = HelperStatus::Unavailable;
            }
        }
    }
    if (helper != HelperStatus::Installed) co_return result;

    // adb joins the words after `shell` into one line for the phone's shell: the type and the
    // name are quoted so that each reaches the helper as one value, unchanged.
    (void)co_await runner.adb_device(
        serial,
        argv("shell", "am", "broadcast", "-a", launcher::kHelperClaimAction, "-n",
             launcher::kHelperReceiver, "--es", "type", shell_quote(account.type), "--es", "name",
             shell_quote(account.name)),
        15);
    // The helper acts after the broadcast returns: the wait ends once the owner's accounts, read
    // whole, no longer hold this one.
    std::optional<std::set<int>> users;
    std::function<asio::awaitable<bool>()> gone = [&]() -> asio::awaitable<bool> {
        auto dump = co_await dump_accounts(runner, serial);
        if (!users && names_other_users(dump)) {
            users = co_await list_users(runner, serial);
            if (!users) co_return false;
        }
        auto read = read_account_dump(dump, users.value_or(std::set<int>{0}));
        if (read.bent || read.unfinished || !read.owner_whole) co_return false;
        co_return std::none_of(read.accounts.begin(), read.accounts.end(), [&](const auto& a) {
            return a.name == account.name && a.type == account.type;
        });
    };
    (void)co_await phone_wait::until(runner.runtime().clock(), "helperClaimed", kHelperActs,
                                     std::move(gone));
    co_return result;
}

asio::awaitable<void> remove_account_helper(adb::AdbRunner& runner, std::string serial,
                                            HelperStatus& helper) {
    if (helper != HelperStatus::Installed) co_return;
    (void)co_await runner.adb_device(std::move(serial), argv("uninstall", launcher::kHelperPackage),
                                     60);
    helper = HelperStatus::NotTried;
}

}  // namespace tavelle::accounts
