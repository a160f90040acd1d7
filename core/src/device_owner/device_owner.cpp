#include "device_owner/device_owner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "accounts/actions.hpp"
#include "accounts/diagnostics.hpp"
#include "adb/owner_user.hpp"
#include "device_owner/system_settings.hpp"
#include "launcher/names.hpp"
#include "lib/core_texts.hpp"
#include "lib/phone_wait.hpp"
#include "lib/run_events.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"

namespace tavelle::device_owner {

using adb::argv;
using namespace std::chrono_literals;

namespace {

// Waits before the three activation attempts: the first goes at once, the later ones give a phone
// that is still settling after the clearance some time. Each ends early once the owners read
// names the launcher: the attempt before it went through after all, and none follows.
constexpr std::array<std::chrono::milliseconds, 3> kActivationWaits = {0ms, 3000ms, 5000ms};
// After the activation the device owner settles before the launcher is sent anything; the wait
// ends once the owners read names the launcher (it did as the activation ended, so one read is
// the usual cost; a phone whose read falls back says so on its next read).
constexpr auto kOwnerSettles = 5000ms;
// The launcher stores a pushed configuration within this (its export then holds it), and comes
// back within these after its restart.
constexpr auto kConfigStores = 7000ms;
constexpr launcher::Launcher::RestartBounds kRestart{1500ms, 4000ms};
constexpr int kPackageChecks = 5;
constexpr auto kPackageCheckPause = 4s;
// Below this many bytes a package list cannot be a real one (an error, an empty answer).
constexpr std::size_t kShortestPackageList = 50;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

nlohmann::ordered_json step_payload(int index, std::string_view status) {
    nlohmann::ordered_json payload;
    payload[run_events::owner_step::kIndex] = index;
    payload[run_events::owner_step::kStatus] = status;
    return payload;
}

// Adds to `notes` the accounts whose app data the clearance cleared: the person was signed out of
// that app even though it never left the phone. Apps that did not come back get no note; they are
// listed as missing instead.
void add_cleared_notes(std::vector<restore::RestoreNote>& notes,
                       const std::map<std::string, std::vector<std::string>>& cleared,
                       const std::vector<std::string>& unconfirmed) {
    for (const auto& [package, names] : cleared) {
        if (names.empty()) continue;
        if (std::find(unconfirmed.begin(), unconfirmed.end(), package) != unconfirmed.end()) {
            continue;
        }
        auto note = std::find_if(notes.begin(), notes.end(),
                                 [&](const auto& n) { return n.app_name == package; });
        if (note == notes.end()) {
            notes.push_back({package, names});
            continue;
        }
        for (const auto& name : names) {
            if (std::find(note->accounts.begin(), note->accounts.end(), name) ==
                note->accounts.end()) {
                note->accounts.push_back(name);
            }
        }
    }
}

}  // namespace

bool is_account_related(std::string_view failure_text) {
    auto text = to_lower_ascii(failure_text);
    // "accounts" alone covers the two longer markers; they are kept to say what dpm prints.
    return contains_any(text, {"already some accounts", "accounts on the device", "accounts"});
}

std::string map_device_owner_error(std::string_view failure_text) {
    auto text = to_lower_ascii(failure_text);
    if (is_account_related(text)) {
        return std::string(texts::kOwnerNotReady);
    }
    if (contains_any(text, {"already set", "already has a device owner", "device owner is already"})) {
        return std::string(texts::kOwnerAlreadySet);
    }
    if (contains_any(text, {"several users", "multiple users", "user setup"})) {
        return std::string(texts::kOwnerExtraUsers);
    }
    if (contains_any(text, {"not installed"})) {
        return std::string(texts::kOwnerLauncherMissing);
    }
    if (contains_any(text, {"not supported", "unsupported", "unknown command", "requires api"})) {
        return std::string(texts::kOwnerUnsupported);
    }
    return std::string(texts::kOwnerFailed);
}

// `pm list packages --user 0` prints one app of the owner a line:
//   package:com.android.settings
//   package:com.whatsapp
std::vector<std::string> missing_from_package_list(std::string_view output,
                                                   const std::vector<std::string>& selected) {
    if (output.size() < kShortestPackageList) return selected;
    auto names = package_lines(output);
    const std::set<std::string, std::less<>> installed(names.begin(), names.end());
    std::vector<std::string> missing;
    for (const auto& package : selected) {
        if (!installed.contains(package)) missing.push_back(package);
    }
    return missing;
}

std::string activation_failure_message(const ActivationResult& activation, adb::Maker maker) {
    if (activation.owners.managed_by_other_than(launcher::kPackage)) {
        return std::string(texts::kOwnerAlreadySet);
    }
    // Another owner or a profile owner that the owners read does not bear out is not named: the
    // owners could not be read, and it may well be the launcher.
    if (auto refusal = adb::read_refusal(adb::RefusedCommand::DeviceOwner, activation.failure_text);
        refusal && *refusal != adb::Refusal::OtherOwner && *refusal != adb::Refusal::ProfileOwner) {
        return std::string(adb::refusal_sentence(*refusal, maker));
    }
    auto message = map_device_owner_error(activation.failure_text);
    // "device owner is already set" while the owners read names no other management: the owner
    // could not be read (it may well be the launcher), so it is not said to be another one.
    if (message == texts::kOwnerAlreadySet) return std::string(texts::kOwnerFailed);
    return message;
}

// `dpm set-device-owner` answers "Success: Device owner set to package
// com.quendar.launcher/.OdakDeviceAdmin" (Android 12 on; 8 to 11 print
// "ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}") or a refusal.
// Neither is taken at its word: an attempt succeeded when the owners read after it name the
// launcher as device owner. So a later "Trying to set the device owner, but device owner is
// already set." while the launcher owns the phone is success, and 13's "... was already an admin
// for user 0. No need to set it again." before a refusal is not.
asio::awaitable<ActivationResult> set_device_owner(adb::AdbRunner& runner, std::string serial) {
    auto& clock = runner.runtime().clock();
    ActivationResult result;
    for (auto wait : kActivationWaits) {
        if (wait.count() > 0) {
            std::function<asio::awaitable<bool>()> owned = [&]() -> asio::awaitable<bool> {
                result.owners = co_await adb::read_phone_owners(runner, serial);
                co_return result.owners.device_owner_is(launcher::kPackage);
            };
            auto waited =
                co_await phone_wait::until(clock, "ownerAfterAttempt", wait, std::move(owned),
                                           phone_wait::FirstRead::After);
            if (waited.met) {
                result.ok = true;
                co_return result;
            }
        }
        auto answer = co_await runner.adb_device(
            serial, argv("shell", "dpm", "set-device-owner", launcher::kAdminComponent), 30);
        result.failure_text = answer ? *answer : std::string();
        result.owners = co_await adb::read_phone_owners(runner, serial);
        if (result.owners.device_owner_is(launcher::kPackage)) {
            result.ok = true;
            co_return result;
        }
        // No wait mends these: the maker's own precondition, and a shell stripped of the right
        // to make admins (Xiaomi without "USB debugging (Security settings)").
        const auto refusal =
            adb::read_refusal(adb::RefusedCommand::DeviceOwner, result.failure_text);
        if (refusal == adb::Refusal::MakerRefusesOwner ||
            refusal == adb::Refusal::ShellPermissionsBlocked) {
            result.maker_refused = refusal == adb::Refusal::MakerRefusesOwner;
            co_return result;
        }
    }
    co_return result;
}

asio::awaitable<std::vector<std::string>> find_missing_packages(
    adb::AdbRunner& runner, std::string serial, std::vector<std::string> selected) {
    auto& clock = runner.runtime().clock();
    std::vector<std::string> missing;
    for (int check = 0; check < kPackageChecks; ++check) {
        if (check > 0) co_await clock.sleep(kPackageCheckPause);
        auto listed = co_await runner.adb_device(
            serial, argv("shell", "pm", "list", "packages", adb::kUserOption, adb::kOwnerUser), 30);
        missing = missing_from_package_list(listed ? *listed : std::string(), selected);
        if (missing.empty()) break;
    }
    co_return missing;
}

DeviceOwnerSetup::DeviceOwnerSetup(adb::AdbRunner& runner, adb::DeviceBridge& bridge,
                                   launcher::Launcher& launcher, const Events& events)
    : runner_(runner), bridge_(bridge), launcher_(launcher), events_(events) {}

void DeviceOwnerSetup::step(int index, std::string_view status, std::string_view message) const {
    auto payload = step_payload(index, status);
    if (!message.empty()) payload[run_events::owner_step::kMessage] = message;
    events_.emit(run_events::owner_step::kName, payload);
}

DeviceOwnerOutcome DeviceOwnerSetup::blocked(int index, accounts::RunRefusal refusal,
                                             accounts::CleanupState& state) const {
    accounts::diagnostic(fmt::format("[device-owner] telefon reddetti ({}): {}\n",
                                     adb::refusal_code_name(refusal.refusal),
                                     accounts::quoted_form(refusal.subject)));
    step(index, run_events::row_status::kError,
         adb::refusal_sentence(refusal.refusal, state.maker));
    state.refusal = std::move(refusal);
    return DeviceOwnerOutcome{DeviceOwnerOutcome::Kind::PhoneBlocked, {}, {}};
}

void DeviceOwnerSetup::error(std::string_view message, bool can_retry_reboot) const {
    nlohmann::ordered_json payload;
    payload[run_events::owner_error::kMessage] = message;
    payload[run_events::owner_error::kCanRetryReboot] = can_retry_reboot;
    payload[run_events::owner_error::kCanRetry] = true;
    events_.emit(run_events::owner_error::kName, payload);
}

namespace {

// What a push of the setup's options sends. Built in a variable by the callers: g++ 12 frees a
// braced temporary passed into a coroutine twice.
launcher::LauncherConfig config_of(const std::string& serial, const SetupOptions& options) {
    return launcher::LauncherConfig{
        .serial = serial,
        .allowed_packages = options.selected_packages,
        .student_name = options.customer_name,
        .keep_recents = options.keep_recents,
        .release_notice_days = options.release_notice_days,
        .auto_release_days = options.auto_release_days,
        .ui_mode = options.ui_mode,
        .device_number = options.server_device_number,
    };
}

}  // namespace

asio::awaitable<void> DeviceOwnerSetup::restart_launcher(const std::string& serial,
                                                        const std::vector<std::string>& allowed) {
    (void)co_await launcher_.wait_config_stored(serial, allowed, kConfigStores);
    co_await launcher_.restart_launcher(serial, kRestart);
}

asio::awaitable<DeviceOwnerOutcome> DeviceOwnerSetup::put_phone_back(
    std::string serial, accounts::CleanupState& state) {
    namespace oe = run_events::owner_error;
    // As after a success: every app from its copy, the folders of apps confirmed back removed and
    // those holding account names kept until the notes have been shown.
    restore::RestoreResult restored;
    const bool had_backups = !state.backups.empty();
    if (had_backups) {
        restored = co_await restore::restore_backups(runner_, bridge_, events_, serial, state);
    }
    co_await accounts::remove_account_helper(runner_, serial, state.helper_installed);
    auto unconfirmed =
        co_await restore::confirm_apps_back(runner_, serial, state, restored.unconfirmed);
    add_cleared_notes(restored.notes, state.cleared_accounts, unconfirmed);
    add_cleared_notes(restored.notes, state.notes_on_phone, unconfirmed);
    if (!had_backups) {
        co_await restore::remove_run_backups(runner_, serial, state, state.confirmed_installed);
    }
    run_log::note("makerRefusedOwner", {{"notBack", unconfirmed}});

    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const auto& note : restored.notes) {
        nlohmann::ordered_json item;
        item[oe::kAppName] = note.app_name;
        item[oe::kAccounts] = note.accounts;
        notes.push_back(std::move(item));
    }
    nlohmann::ordered_json payload;
    payload[oe::kMessage] = texts::kOwnerRefusedByMaker;
    payload[oe::kCanRetryReboot] = false;
    payload[oe::kCanRetry] = false;
    payload[oe::kRestoreNotes] = std::move(notes);
    payload[oe::kMissingPackages] = unconfirmed;
    events_.emit(oe::kName, payload);
    co_return DeviceOwnerOutcome{.kind = DeviceOwnerOutcome::Kind::MakerRefused,
                                 .notes = std::move(restored.notes),
                                 .missing = std::move(unconfirmed)};
}

asio::awaitable<void> DeviceOwnerSetup::pause(std::chrono::milliseconds d) {
    co_await runner_.runtime().clock().sleep(d);
}

asio::awaitable<DeviceOwnerOutcome> DeviceOwnerSetup::run_device_owner_setup(
    std::string serial, SetupOptions options, accounts::CleanupState& state,
    std::function<void()> before_error) {
    using Kind = DeviceOwnerOutcome::Kind;

    // Row 0 stands for the clearance that has already happened. Its pause waits for nothing on
    // the phone (there is nothing left to read): it lets the screen show the row at work.
    step(0, run_events::row_status::kRunning);
    co_await pause(300ms);
    step(0, run_events::row_status::kDone);

    step(1, run_events::row_status::kRunning);
    if (auto refused = co_await apply_system_settings(runner_, serial)) {
        co_return blocked(1, {refused->refusal, refused->command, std::move(refused->subject)},
                          state);
    }
    step(1, run_events::row_status::kDone);

    step(2, run_events::row_status::kRunning);
    auto activation = co_await set_device_owner(runner_, serial);
    if (!activation.ok) {
        const auto& failure = activation.failure_text;
        // The shell lost the right to make admins after the phone was checked (HyperOS turns its
        // security switch off again after a restart): the phone check shows what to turn on.
        if (adb::read_refusal(adb::RefusedCommand::DeviceOwner, failure) ==
                adb::Refusal::ShellPermissionsBlocked &&
            !activation.owners.managed_by_other_than(launcher::kPackage)) {
            co_return blocked(2, {adb::Refusal::ShellPermissionsBlocked,
                                  adb::RefusedCommand::DeviceOwner, std::string(launcher::kAdminComponent)},
                              state);
        }
        step(2, run_events::row_status::kError);
        if (activation.maker_refused) co_return co_await put_phone_back(serial, state);
        if (is_account_related(failure)) {
            if (state.owner_account_retries < kOwnerAccountRetries) {
                ++state.owner_account_retries;
                co_return DeviceOwnerOutcome{Kind::RerunClearance, {}, {}};
            }
            if (!state.orphan_reboot_done) {
                if (before_error) before_error();
                error(kRebootOfferMessage, true);
                co_return DeviceOwnerOutcome{Kind::AwaitRetryDecision, {}, {}};
            }
        }
        if (before_error) before_error();
        error(activation_failure_message(activation, state.maker), false);
        co_return DeviceOwnerOutcome{Kind::AwaitRetryDecision, {}, {}};
    }
    step(2, run_events::row_status::kDone);

    co_await exempt_from_doze(runner_, serial);
    co_await accounts::remove_account_helper(runner_, serial, state.helper_installed);
    // The launcher has just become device owner; it is sent nothing before the phone says so.
    std::function<asio::awaitable<bool>()> owned = [&]() -> asio::awaitable<bool> {
        auto owners = co_await adb::read_phone_owners(runner_, serial);
        co_return owners.device_owner_is(launcher::kPackage);
    };
    (void)co_await phone_wait::until(runner_.runtime().clock(), "ownerSettled", kOwnerSettles,
                                     std::move(owned));

    step(3, run_events::row_status::kRunning);
    auto config = config_of(serial, options);
    co_await launcher_.push_launcher_config(std::move(config));
    step(3, run_events::row_status::kDone);

    restore::RestoreResult restored;
    const bool had_backups = !state.backups.empty();
    if (had_backups) {
        restored = co_await restore::restore_backups(runner_, bridge_, events_, serial, state);
        if (restored.refusal) {
            // The row says it; the apps not back come back from their copies after the check.
            state.refusal = std::move(restored.refusal);
            co_return DeviceOwnerOutcome{Kind::PhoneBlocked, {}, {}};
        }
    }

    // Restart the launcher so it starts with its new configuration and its device-owner rights.
    step(4, run_events::row_status::kRunning);
    co_await restart_launcher(serial, options.selected_packages);
    step(4, run_events::row_status::kDone);

    auto missing = co_await find_missing_packages(runner_, serial, options.selected_packages);
    // An app with a backup folder that is not confirmed back (the restore gave up on it, or the
    // phone does not list it now) is missing too, selected or not; its folder stays.
    auto unconfirmed =
        co_await restore::confirm_apps_back(runner_, serial, state, restored.unconfirmed);
    for (const auto& package : unconfirmed) {
        if (std::find(missing.begin(), missing.end(), package) == missing.end()) {
            missing.push_back(package);
        }
    }
    add_cleared_notes(restored.notes, state.cleared_accounts, unconfirmed);
    // Notes an earlier run left on the phone for apps it brought back.
    add_cleared_notes(restored.notes, state.notes_on_phone, unconfirmed);

    // With nothing to restore the kept apps' safety-net copies are no longer needed; without this
    // they would pile up on the phone run after run.
    if (!had_backups) {
        co_await restore::remove_run_backups(runner_, serial, state, state.confirmed_installed);
    }

    // No success without proof: what the phone holds now, read back piece by piece.
    auto lockdown = co_await read_lockdown(runner_, launcher_, serial, options.selected_packages);

    co_return DeviceOwnerOutcome{Kind::Finished, std::move(restored.notes), std::move(missing),
                                 std::move(lockdown)};
}

asio::awaitable<Lockdown> DeviceOwnerSetup::reapply_lockdown(std::string serial,
                                                             SetupOptions options,
                                                             Lockdown before) {
    namespace ld = run_events::lockdown;
    run_log::note("lockdownReapplied", {{"missing", before.missing}});
    if (before.lacks(ld::kDeviceOwner)) (void)co_await set_device_owner(runner_, serial);
    if (before.lacks(ld::kAccessibilityService)) {
        // A refusal now shows in the read-back that follows.
        (void)co_await enable_accessibility_service(runner_, serial);
    }
    if (before.lacks(ld::kSecureSettingsPermission)) {
        (void)co_await grant_secure_settings(runner_, serial);
    }
    if (before.lacks(ld::kBatteryExemption)) co_await exempt_from_doze(runner_, serial);
    // The launcher takes a new list or new rights when it starts again.
    if (before.lacks(ld::kConfiguration)) {
        auto config = config_of(serial, options);
        co_await launcher_.push_launcher_config(std::move(config));
    }
    if (before.lacks(ld::kConfiguration) || before.lacks(ld::kDeviceOwner) ||
        before.lacks(ld::kSecureSettingsPermission)) {
        co_await restart_launcher(serial, options.selected_packages);
    }
    co_return co_await read_lockdown(runner_, launcher_, serial, options.selected_packages);
}

}  // namespace tavelle::device_owner
