#pragma once
// Bringing removed apps back at the end of a provisioning run, straight from the copies the
// clearance left in the backup folder on the phone: one package-installer session per app
// (`pm install-create`, `install-write` of every file, `install-commit`), so a split app installs
// as one and nothing travels through the desktop. Each app gets six attempts, each attempt waits
// for the phone first, and only the package manager's `pm path` confirms an app. Backup folders
// are removed only when every app was confirmed, and then one by one: only the folders this run
// knows about.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/cleanup.hpp"
#include "adb/bridge.hpp"
#include "adb/runner.hpp"
#include "lib/events.hpp"

namespace tavelle::restore {

// An app that came back and whose person has to sign in again.
struct RestoreNote {
    std::string app_name;  // the package name
    std::vector<std::string> accounts;
    bool operator==(const RestoreNote&) const = default;
};

struct RestoreResult {
    // For confirmed apps with account names, in the order the apps were restored.
    std::vector<RestoreNote> notes;
    // Apps that were still not installed after six attempts, in the order they were tried.
    std::vector<std::string> unconfirmed;
    // The phone refused the installs themselves (a maker's switch, or its person did not
    // confirm): the restore stopped there. The app refused and those not tried yet are back in
    // `state.backups`, their copies on the phone, for the restore after the phone check.
    std::optional<accounts::RunRefusal> refusal;
};

inline constexpr int kAttemptsPerApp = 6;

// The session id of `pm install-create`'s answer: the text between the first "[" and the next "]"
// (or the end), trimmed.
//   Success: created install session [1234567890]
// nullopt when the answer has no "[".
std::optional<std::string> parse_session_id(std::string_view create_output);

// Answers true as soon as the phone is listed as online; false (after its diagnostic line) once
// `timeout_secs` have passed without it.
asio::awaitable<bool> wait_for_device(adb::DeviceBridge& bridge, adb::AdbRunner& runner,
                                      std::string serial, std::uint64_t timeout_secs);

// Reinstalls every app of `state.backups` (taking the map out of the state, leaving it empty),
// reporting the rows of the restore screen through `restore-step`. A commit the phone refuses
// ("Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]") is not tried again: the
// second row ends in error with the refusal's sentence and the restore stops (`refusal`). On a
// phone that asks its person about each install, each commit waits for the answer
// (adb::install_confirmed).
asio::awaitable<RestoreResult> restore_backups(adb::AdbRunner& runner, adb::DeviceBridge& bridge,
                                               const Events& events, std::string serial,
                                               accounts::CleanupState& state);

// Every package `pm list packages --user 0` names (the owner's, system apps too); nullopt when
// the list cannot be read (a runner error, or an answer without a single package line).
asio::awaitable<std::optional<std::set<std::string>>> installed_packages(adb::AdbRunner& runner,
                                                                         std::string serial);

// Removes, one folder at a time, the backup folders of `state.backed_up_packages` (made or picked
// up by this run) and of `extra` whose package is in `installed`, except those of
// `state.notes_on_phone`. A folder of an app that is not installed may be its last copy and
// stays. Never the backup root. The packages removed leave `state.backed_up_packages` and
// `state.confirmed_installed`.
asio::awaitable<void> remove_run_backups(adb::AdbRunner& runner, std::string serial,
                                         accounts::CleanupState& state,
                                         std::set<std::string> installed,
                                         const std::vector<std::string>& extra = {});

// At the end of the setup, after every backup and the restore: reads the package list (up to
// three times) and puts every package with a folder this run knows of (made, picked up, or kept
// for a note) that it names into `state.confirmed_installed`, except those in `given_up` (the
// restore could not confirm them). Answers the others, `given_up` first, then in name order:
// their folders stay, and their apps are missing from the phone. A list that cannot be read
// confirms nothing.
asio::awaitable<std::vector<std::string>> confirm_apps_back(
    adb::AdbRunner& runner, std::string serial, accounts::CleanupState& state,
    const std::vector<std::string>& given_up);

// After the result has been shown: removes, in one phone command, the folders of
// `state.confirmed_installed` (the notes' folders among them). Never another folder, never the
// backup root.
inline constexpr std::uint64_t kFinalRemovalSecs = 10;
asio::awaitable<void> remove_confirmed_backups(adb::AdbRunner& runner, std::string serial,
                                               accounts::CleanupState& state);

// Backups on the phone left by an earlier run that ended early, from the listing of
//   ls -1 -d /data/local/tmp/tavelle_backup/*/*.apk
// one path per line: package folder -> its APK paths, base.apk first, then the others in name
// order. Lines that are not such a path (the "No such file" complaint, odd names) are skipped.
std::map<std::string, std::vector<std::string>> parse_backup_listing(std::string_view listing);

// At the start of a run: every backup folder whose package is not installed joins `state.backups`
// with the account names kept in the folder, and `state.backed_up_packages`, so the restore at
// the end brings the app back and names the accounts to sign in to again. Folders of installed
// apps are left to the backup step; their account names (an app restored by a run that ended
// before its note was shown) go into `state.notes_on_phone`. Answers the packages picked up.
asio::awaitable<std::vector<std::string>> pick_up_earlier_backups(adb::AdbRunner& runner,
                                                                  std::string serial,
                                                                  accounts::CleanupState& state);

}  // namespace tavelle::restore
