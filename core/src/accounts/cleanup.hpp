#pragma once
// The account clearance: gets the phone to a state without accounts, which Android requires
// before an app may become device owner. It backs up the apps the operator keeps, then scans the
// accounts again and again and acts on each app-owned account with escalating steps (clear the
// app's data; back the app up and remove it; let the account helper claim an orphaned account),
// asks the operator to remove by hand what only a person can remove, and asks once for a reboot
// to get rid of orphaned account traces. A dump whose shape an app's text bent (an account name
// with line breaks may pose as another app's account) is shown to the operator and nothing in it
// is acted on. It reports every step through `account-scan-update` and never gives up on its
// own: only cancelling the task that runs it stops it.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/actions.hpp"
#include "accounts/scan_parse.hpp"
#include "adb/bridge.hpp"
#include "adb/install_confirm.hpp"
#include "adb/refusals.hpp"
#include "adb/runner.hpp"
#include "lib/events.hpp"
#include "runtime/sync.hpp"

namespace tavelle::accounts {

// An app backed up on the phone that the restore may reinstall.
struct BackupEntry {
    // The copies' paths on the phone, in the package manager's order; never empty.
    std::vector<std::string> apk_paths;
    // The accounts whose removal took the app away (they need a new login); empty for a kept app
    // saved by the safety net and never removed.
    std::vector<std::string> accounts;
};

// A refusal of the maker's that the run met in the middle of its work (the phone was ready when
// the run checked it; Xiaomi turns its switches off again after some restarts, and a phone may
// refuse one app's install only). The run stops the step that met it and waits in the phone check
// until the phone takes the command again.
struct RunRefusal {
    adb::Refusal refusal = adb::Refusal::InstallBlocked;
    adb::RefusedCommand command = adb::RefusedCommand::Install;
    // What the command was about: a package, a setting's name; may be empty.
    std::string subject;
    bool operator==(const RunRefusal&) const = default;
};

// What one provisioning run has done so far. Created empty at the start of the run and handed to
// every clearance of that run (there is a second one after a reboot, and more after a refused
// activation), so each owner goes through each step at most once. Owned by the provisioning task;
// needs no lock.
struct CleanupState {
    // The kept apps have been backed up.
    bool safety_backup_done = false;
    // Package -> its backup, for the restore. "ready" drops the apps that are still installed.
    std::map<std::string, BackupEntry> backups;
    // Owners whose data was cleared once, whose removal was tried once (or that could not be
    // backed up, so were left alone), and whose orphaned accounts went to the helper once.
    std::set<std::string> clear_attempted;
    std::set<std::string> uninstall_attempted;
    std::set<std::string> helper_attempted;
    HelperStatus helper_installed = HelperStatus::NotTried;
    // The one reboot for orphaned accounts has been asked for.
    bool orphan_reboot_done = false;
    // How often a refusal of the device-owner activation because of accounts sent the run back
    // to the clearance (kept by the device-owner step).
    int owner_account_retries = 0;
    // Packages whose backup folder (backup_folder(package)) this run made on the phone, the
    // safety net's included, and has not removed yet. Kept when "ready" drops the entry, so that
    // the folder can still be removed (removing a folder that a later failed backup already took
    // is harmless).
    std::set<std::string> backed_up_packages;
    // Packages with a folder this run knows of (above, or in `notes_on_phone`) that the package
    // list read at the end of the setup, after every backup and the restore, showed installed.
    // Only their folders may go once the result is shown: any other folder may hold the last copy
    // of an app that is not back.
    std::set<std::string> confirmed_installed;
    // Owner -> the accounts whose app data was cleared: the person was signed out of the app.
    std::map<std::string, std::vector<std::string>> cleared_accounts;
    // Apps back on the phone whose folder still holds the names of the accounts they need a new
    // login for: the folder goes only once `provisioning-done` has shown them, so that a run cut
    // off in between leaves the names for the next run. Package -> names (an earlier run's
    // leftovers, read by the pick-up, become notes of this run).
    std::map<std::string, std::vector<std::string>> notes_on_phone;

    // The labels the phone's app list gave its apps, by package: the accounts screen names an
    // account's app by them.
    AppLabels app_labels;
    // What the run knows of the phone, from its last check: its maker (for the sentences that
    // name a refusal) and whether it asks its person about every install.
    adb::Maker maker = adb::Maker::Other;
    bool confirms_installs = false;
    // The phone has taken an install from this computer (the launcher's, the helper's, a
    // restored app's): a removed app can be put back. Until then no app is removed after its
    // data clearing was refused, since a phone that refuses installs would keep it from coming
    // back.
    bool installs_accepted = false;
    // Owners whose `pm clear` the phone refused. The first refusal sends the run to the phone
    // check; the one clearing tried after it is the last.
    std::set<std::string> clear_refused;
    // A refusal that stopped the step which met it: the run takes it (take_refusal) and waits
    // in the phone check before it goes on.
    std::optional<RunRefusal> refusal;
    std::optional<RunRefusal> take_refusal() { return std::exchange(refusal, std::nullopt); }
    // How an install on this phone waits for its person, shown through `events`.
    adb::ConfirmingPhone confirming(const Events& events) const {
        return {.asks = confirms_installs, .events = &events};
    }
};

class Clearance {
  public:
    // `recheck` is the operator's "Şimdi kontrol et" signal; `layout` says where
    // orphan-helper.apk is.
    Clearance(adb::AdbRunner& runner, adb::DeviceBridge& bridge, const Events& events,
              Notify& recheck, paths::Layout layout);

    // Runs until the phone has no account (answers false, after the "ready" event) or until the
    // phone needs a reboot to shed orphaned account traces (answers true, at most once per
    // `state`); the caller then reboots the phone and runs it again with the same state. A
    // refusal of the maker's (a data clearing, the helper's install) ends it too, answering false
    // without "ready" and with `state.refusal` set: the caller waits for the phone, then runs it
    // again with the same state.
    // `allowed` holds the packages the operator keeps. `before_ready` runs just before "ready" is
    // sent, so that whatever answers it is in place when the page shows the button.
    asio::awaitable<bool> run_account_cleanup(std::string serial, std::set<std::string> allowed,
                                              CleanupState& state,
                                              std::function<void()> before_ready = {});

  private:
    struct Pass;
    // What an operator wait waits for: operator-only accounts to go, orphans to go, or a bent
    // account dump to give way to one that can be read.
    enum class Waiting { OperatorAccounts, Orphans, BentDump };
    struct PackageLists {
        std::set<std::string> user;
        std::set<std::string> system;
    };

    // Both package lists, read up to three times; nullopt when no read gave both.
    asio::awaitable<std::optional<PackageLists>> read_package_lists(const std::string& serial);

    asio::awaitable<void> safety_net(const std::string& serial,
                                     const std::set<std::string>& allowed, CleanupState& state);
    // One look at the phone's accounts: the dump, read against the phone's users. `users` are
    // the pass's: read on the first look that needs them and kept. nullopt when they were needed
    // and could not be read.
    struct Look {
        std::string dump;
        AccountDump read;
    };
    asio::awaitable<std::optional<Look>> look(const std::string& serial,
                                                     std::optional<std::set<int>>& users);
    asio::awaitable<std::optional<std::set<int>>> read_users(const std::string& serial);
    asio::awaitable<Pass> pass(const std::string& serial, const AccountDump& seen,
                               CleanupState& state);
    asio::awaitable<void> act_on_app_account(const std::string& serial,
                                             const AccountRecord& account, const std::string& owner,
                                             bool installed, CleanupState& state, Pass& pass);
    asio::awaitable<void> wait_for_operator(const std::string& serial,
                                            const std::vector<AccountRecord>& waiting,
                                            const AuthenticatorMap& authenticators,
                                            const AppLabels& labels, Waiting what,
                                            std::optional<std::set<int>>& users);
    void emit(std::string_view phase, std::string_view message,
              const std::vector<AccountRow>& rows = {}, bool rechecked = false) const;

    adb::AdbRunner& runner_;
    adb::DeviceBridge& bridge_;
    const Events& events_;
    Notify& recheck_;
    paths::Layout layout_;
};

}  // namespace tavelle::accounts
