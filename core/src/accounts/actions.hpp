#pragma once
// The three ways the clearance gets rid of an app-owned account, one per pass: clear the owning
// app's data, remove the app, and, for an account whose app is already gone, let the account
// helper app on the phone claim the account and delete it. Each judges the phone's answer by the
// text "success" (any letter case); none raises an error.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "accounts/scan_parse.hpp"
#include "adb/install_confirm.hpp"
#include "adb/refusals.hpp"
#include "adb/runner.hpp"
#include "lib/paths.hpp"

namespace tavelle::accounts {

// Whether the account helper is on the phone. Kept for a whole provisioning run: the helper is
// installed at most once, and Unavailable is final for the run.
enum class HelperStatus { NotTried, Installed, Unavailable };

struct ClearResult {
    bool ok = false;
    // The phone refused the command itself (the maker's switch), e.g.
    //   java.lang.SecurityException: adb clearing user data is forbidden.
    // which no second attempt mends.
    std::optional<adb::Refusal> refusal;
};

// `pm clear --user 0 PKG`, at most twice, 1 s apart; once when the phone refuses it. Not ok
// without a command for a name that is not a package name.
asio::awaitable<ClearResult> clear_app_data(adb::AdbRunner& runner, std::string serial,
                                            std::string package);

struct UninstallResult {
    bool ok = false;
    // The successful answer, or "failed".
    std::string answer;
};

// `adb uninstall PKG`, then `pm uninstall --user 0 PKG`; at most three rounds, 1.5 s apart.
// "failed" without a command for a name that is not a package name.
asio::awaitable<UninstallResult> uninstall_app(adb::AdbRunner& runner, std::string serial,
                                               std::string package);

// For an account of a type in account_type_owners(): installs the helper from
// the layout's orphan-helper.apk on first use (waiting for the phone's question as `confirm` says),
// then asks it by broadcast to claim and remove the account, and gives it up to 1.5 s (ended
// once a whole dump no longer holds the account). Whether the account went is for the next scan
// to tell. Answers the phone's refusal of the helper's install
// (the status is then still NotTried, so that it is installed once the phone takes installs);
// nullopt otherwise.
struct HelperInstall {
    // The install went through this time.
    bool installed_now = false;
    std::optional<adb::Refusal> refusal;
};
asio::awaitable<HelperInstall> claim_orphan_account(adb::AdbRunner& runner, std::string serial,
                                                    AccountRecord account, HelperStatus& helper,
                                                    paths::Layout layout,
                                                    adb::ConfirmingPhone confirm = {});

// Uninstalls the helper if it was installed, and forgets it.
asio::awaitable<void> remove_account_helper(adb::AdbRunner& runner, std::string serial,
                                            HelperStatus& helper);

}  // namespace tavelle::accounts
