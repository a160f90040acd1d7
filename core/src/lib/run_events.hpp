#pragma once
// The events of a provisioning run, named once. The run sends them to every listener: the page,
// the console's setup, the run's record and the state a reloaded page asks for. Whoever sends or
// reads one spells its name, the fields of its payload and the values of its phase or status
// with these constants; `kRunEvents` lists them all, so that a test can hold the page's listeners
// and handlers to the same list.
//
// A field that holds a list of objects (the scan's accounts, the result's restore notes) names
// the fields of each item beside the payload's own.

#include <array>
#include <span>
#include <string_view>

namespace tavelle::run_events {

// The status of a task row, on the device-owner and the restore screen; a row without one waits.
namespace row_status {
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kError = "error";
}  // namespace row_status

// What stands in the way of a setup on the phone, read before the run changes anything on it:
// {"phase", "blockers": [{"code", "message"}...], "warnings": [{"code", "message"}...]}. The run
// waits while the phase is `blocked`, checking again by itself and at recheck_phone_now, and goes
// on after `ready` (no blockers left). Both lists' items have the same two fields.
namespace phone_check {
inline constexpr std::string_view kName = "phone-check";
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kBlockers = "blockers";
inline constexpr std::string_view kWarnings = "warnings";
// Each of `blockers` and `warnings`.
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kReady = "ready";
}  // namespace phone_check

// The account scan and clearance, each time it has something new to show:
//   {"phase", "message", "accounts": [{"label", "status"}...]}
namespace account_scan {
inline constexpr std::string_view kName = "account-scan-update";
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kAccounts = "accounts";
// true on the `waitingManual` sent again after the operator's "Şimdi kontrol et" found the same
// accounts on the phone; absent otherwise.
inline constexpr std::string_view kRechecked = "rechecked";
// Each of `accounts`.
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kStatus = "status";
// The phases. `ready` is the operator's pause ("Devam Et"); `waitingManual` asks the operator to
// remove the accounts listed by hand.
inline constexpr std::string_view kScanning = "scanning";
inline constexpr std::string_view kCleaning = "cleaning";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kWaitingManual = "waitingManual";
}  // namespace account_scan

// One of the device-owner screen's five rows changes: {"index": 0..4, "status": row_status}, and
// on a row whose command the phone refused, {"message"}: what to do on the phone (the maker's
// sentence; the run then waits in the phone check).
namespace owner_step {
inline constexpr std::string_view kName = "device-owner-step";
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kMessage = "message";
}  // namespace owner_step

// The activation failed: {"message", "canRetryReboot": bool, "canRetry": bool}. `canRetry` is
// false only when the phone's maker refuses the launcher as device owner, which no retry mends:
// the run has then put every removed app back and ends, and the event also carries what a result
// carries of that, {"restoreNotes": [{"appName", "accounts"}...], "missingPackages": [text]}.
namespace owner_error {
inline constexpr std::string_view kName = "device-owner-error";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kCanRetryReboot = "canRetryReboot";
inline constexpr std::string_view kCanRetry = "canRetry";
inline constexpr std::string_view kRestoreNotes = "restoreNotes";
inline constexpr std::string_view kMissingPackages = "missingPackages";
// Each of `restoreNotes`, as in the result.
inline constexpr std::string_view kAppName = "appName";
inline constexpr std::string_view kAccounts = "accounts";
}  // namespace owner_error

// The phone's restart and the wait for it: {"phase", "secondsLeft": int | null, "serial"}, where
// `serial` is the one the run is on while it waits.
namespace reboot {
inline constexpr std::string_view kName = "reboot-status";
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kSecondsLeft = "secondsLeft";
inline constexpr std::string_view kSerial = "serial";
// The phases, in the order a wait may show them; `timedOut` ends the run.
inline constexpr std::string_view kCounting = "counting";
inline constexpr std::string_view kRebooting = "rebooting";
inline constexpr std::string_view kWaitingBoot = "waitingBoot";
inline constexpr std::string_view kAuthorize = "authorize";
inline constexpr std::string_view kReenableWireless = "reenableWireless";
inline constexpr std::string_view kManualReconnect = "manualReconnect";
inline constexpr std::string_view kTimedOut = "timedOut";
}  // namespace reboot

// One of the restore screen's four rows changes: {"index": 0..3, "status": row_status}, and on
// the second row, while apps come back, {"done", "total"}: how many of how many; on that row's
// error when the phone refused the installs, {"message"}: what to do on the phone.
namespace restore_step {
inline constexpr std::string_view kName = "restore-step";
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kTotal = "total";
inline constexpr std::string_view kMessage = "message";
}  // namespace restore_step

// An install from the computer waits for the phone's own question to be answered (MIUI and
// HyperOS ask about every one): {"phase", "message"}. `waiting` says what to tap on the phone
// ("Telefonda 'Yükle'ye dokun"); `done` ends the wait, whatever the answer (a refusal is named
// by the step that installed). The message is empty with `done`.
namespace install_confirm {
inline constexpr std::string_view kName = "install-confirm";
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kDone = "done";
}  // namespace install_confirm

// adb's server lost the phone and the run brings it back: {"phase", "message"}. `lost` ends the
// run; `otherAdb` names another adb that took the server, once a run. While the phone stays away
// (unplugged, off the network), `renewing` comes again after each look with what to do and
// {"secondsLeft"}: the whole seconds left before the run stops, on the run's clock.
namespace connection {
inline constexpr std::string_view kName = "connection-status";
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kSecondsLeft = "secondsLeft";
inline constexpr std::string_view kRenewing = "renewing";
inline constexpr std::string_view kRenewed = "renewed";
inline constexpr std::string_view kLost = "lost";
inline constexpr std::string_view kOtherAdb = "otherAdb";
}  // namespace connection

// The run's result: {"restoreNotes": [{"appName", "accounts": [text]}...],
// "missingPackages": [text], "lockdown": {"complete", "missing", "advice"},
// "clearedApps": [package], "signInAgain": [label]} (the apps whose data the clearance cleared or
// which it removed; the accounts the operator removed by hand, as the accounts screen named them). A result whose
// lockdown is not complete leaves the run waiting for `reapply_lockdown`, after which the run
// sends its result again.
namespace done {
inline constexpr std::string_view kName = "provisioning-done";
inline constexpr std::string_view kRestoreNotes = "restoreNotes";
inline constexpr std::string_view kMissingPackages = "missingPackages";
inline constexpr std::string_view kLockdown = "lockdown";
inline constexpr std::string_view kClearedApps = "clearedApps";
inline constexpr std::string_view kSignInAgain = "signInAgain";
// Each of `restoreNotes`: the app's package and the accounts to sign in to again.
inline constexpr std::string_view kAppName = "appName";
inline constexpr std::string_view kAccounts = "accounts";
}  // namespace done

// What the phone was read back to hold after the setup, the result's `lockdown`:
//   {"complete": bool, "missing": [code], "advice": [{"code", "message"}]}
// `missing` names each piece the phone does not hold (or whose answer could not be read), in the
// order of `kLockdownCodes`; `advice` says for each what to do, in the same order.
namespace lockdown {
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kAdvice = "advice";
// Each of `advice`.
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kMessage = "message";
// The pieces: the launcher is device owner; the allowed list it exports is the one sent; its
// accessibility service is on; it holds WRITE_SECURE_SETTINGS; it is exempt from doze.
inline constexpr std::string_view kDeviceOwner = "deviceOwner";
inline constexpr std::string_view kConfiguration = "configuration";
inline constexpr std::string_view kAccessibilityService = "accessibilityService";
inline constexpr std::string_view kSecureSettingsPermission = "secureSettingsPermission";
inline constexpr std::string_view kBatteryExemption = "batteryExemption";
}  // namespace lockdown
inline constexpr std::array kLockdownCodes{lockdown::kDeviceOwner, lockdown::kConfiguration,
                                           lockdown::kAccessibilityService,
                                           lockdown::kSecureSettingsPermission,
                                           lockdown::kBatteryExemption};

// The run's record cannot be written (the run goes on): {"folder", "reason"}.
namespace record_unavailable {
inline constexpr std::string_view kName = "run-record-unavailable";
inline constexpr std::string_view kFolder = "folder";
inline constexpr std::string_view kReason = "reason";
}  // namespace record_unavailable

// Lines of the run records wait to reach the shop's database (`waiting` true), or have all gone
// (false): {"waiting"}. Sent when it changes.
namespace records_waiting {
inline constexpr std::string_view kName = "run-records-waiting";
inline constexpr std::string_view kWaiting = "waiting";
}  // namespace records_waiting

// One event as a whole.
struct EventSpec {
    std::string_view name;
    // The payload's own fields.
    std::span<const std::string_view> fields;
    // The fields of each item of the payload's list of objects, if it has one.
    std::span<const std::string_view> item_fields;
    // The values its phase (or its rows' status) takes.
    std::span<const std::string_view> values;
    // Whether the run's record keeps it: the record notes a lost connection as facts of its own,
    // and a record that cannot be written has nothing to keep.
    bool recorded;
};

namespace detail {
inline constexpr std::array kCheckFields{phone_check::kPhase, phone_check::kBlockers,
                                         phone_check::kWarnings};
inline constexpr std::array kCheckItemFields{phone_check::kCode, phone_check::kMessage};
inline constexpr std::array kCheckPhases{phone_check::kBlocked, phone_check::kReady};
inline constexpr std::array kRowStatuses{row_status::kRunning, row_status::kDone,
                                         row_status::kError};
inline constexpr std::array kScanFields{account_scan::kPhase, account_scan::kMessage,
                                        account_scan::kAccounts, account_scan::kRechecked};
inline constexpr std::array kScanItemFields{account_scan::kLabel, account_scan::kStatus};
inline constexpr std::array kScanPhases{account_scan::kScanning, account_scan::kCleaning,
                                        account_scan::kReady, account_scan::kWaitingManual};
inline constexpr std::array kOwnerStepFields{owner_step::kIndex, owner_step::kStatus,
                                             owner_step::kMessage};
inline constexpr std::array kOwnerErrorFields{owner_error::kMessage, owner_error::kCanRetryReboot,
                                              owner_error::kCanRetry, owner_error::kRestoreNotes,
                                              owner_error::kMissingPackages};
inline constexpr std::array kOwnerErrorItemFields{owner_error::kAppName, owner_error::kAccounts};
inline constexpr std::array kRebootFields{reboot::kPhase, reboot::kSecondsLeft, reboot::kSerial};
inline constexpr std::array kRebootPhases{reboot::kCounting,         reboot::kRebooting,
                                          reboot::kWaitingBoot,      reboot::kAuthorize,
                                          reboot::kReenableWireless, reboot::kManualReconnect,
                                          reboot::kTimedOut};
inline constexpr std::array kRestoreStepFields{restore_step::kIndex, restore_step::kStatus,
                                               restore_step::kDone, restore_step::kTotal,
                                               restore_step::kMessage};
inline constexpr std::array kConfirmFields{install_confirm::kPhase, install_confirm::kMessage};
inline constexpr std::array kConfirmPhases{install_confirm::kWaiting, install_confirm::kDone};
inline constexpr std::array kConnectionFields{connection::kPhase, connection::kMessage,
                                              connection::kSecondsLeft};
inline constexpr std::array kConnectionPhases{connection::kRenewing, connection::kRenewed,
                                              connection::kLost, connection::kOtherAdb};
inline constexpr std::array kDoneFields{done::kRestoreNotes, done::kMissingPackages,
                                        done::kLockdown, done::kClearedApps, done::kSignInAgain};
inline constexpr std::array kDoneItemFields{done::kAppName, done::kAccounts};
inline constexpr std::array kUnavailableFields{record_unavailable::kFolder,
                                               record_unavailable::kReason};
inline constexpr std::array kWaitingFields{records_waiting::kWaiting};
inline constexpr std::span<const std::string_view> kNone{};
}  // namespace detail

inline constexpr std::array<EventSpec, 11> kRunEvents{{
    {phone_check::kName, detail::kCheckFields, detail::kCheckItemFields, detail::kCheckPhases,
     true},
    {account_scan::kName, detail::kScanFields, detail::kScanItemFields, detail::kScanPhases, true},
    {owner_step::kName, detail::kOwnerStepFields, detail::kNone, detail::kRowStatuses, true},
    {owner_error::kName, detail::kOwnerErrorFields, detail::kOwnerErrorItemFields, detail::kNone,
     true},
    {reboot::kName, detail::kRebootFields, detail::kNone, detail::kRebootPhases, true},
    {restore_step::kName, detail::kRestoreStepFields, detail::kNone, detail::kRowStatuses, true},
    {install_confirm::kName, detail::kConfirmFields, detail::kNone, detail::kConfirmPhases, true},
    {connection::kName, detail::kConnectionFields, detail::kNone, detail::kConnectionPhases,
     false},
    {done::kName, detail::kDoneFields, detail::kDoneItemFields, detail::kNone, true},
    {record_unavailable::kName, detail::kUnavailableFields, detail::kNone, detail::kNone, false},
    {records_waiting::kName, detail::kWaitingFields, detail::kNone, detail::kNone, false},
}};

// The event of that name; null for one that is not the run's.
constexpr const EventSpec* find_event(std::string_view name) {
    for (const auto& event : kRunEvents) {
        if (event.name == name) return &event;
    }
    return nullptr;
}

// Whether the run's record keeps the event of that name.
constexpr bool is_recorded(std::string_view name) {
    const auto* event = find_event(name);
    return event != nullptr && event->recorded;
}

}  // namespace tavelle::run_events
