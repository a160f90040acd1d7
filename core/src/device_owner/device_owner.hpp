#pragma once
// Making the launcher the phone's device owner, and finishing the phone once it is: protective
// settings, `dpm set-device-owner` judged only by the phone's owners read afterwards
// (adb::read_phone_owners: `dpm list-owners`, or `dumpsys device_policy` on Android 8 to 11),
// the battery exemption, the helper's removal, the launcher's configuration, the restore of
// removed apps, a launcher restart and the final check of which of the operator's apps are
// missing. Progress goes to the five rows of the device-owner screen through `device-owner-step`;
// a failed activation is explained through `device-owner-error` and the decision handed back to
// the provisioning run. The finished phone is read back (lockdown.hpp): the result says what it
// holds and what it lacks. A phone whose maker refuses the launcher as device owner gets its
// removed apps back and is not tried again.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/cleanup.hpp"
#include "adb/bridge.hpp"
#include "adb/owners.hpp"
#include "device_owner/lockdown.hpp"
#include "adb/refusals.hpp"
#include "adb/runner.hpp"
#include "launcher/launcher.hpp"
#include "lib/events.hpp"
#include "lib/core_texts.hpp"
#include "restore/restore.hpp"

namespace tavelle::device_owner {

// The operator's choices for the phone, as the finish screen sent them.
struct SetupOptions {
    std::vector<std::string> selected_packages;
    std::string customer_name;
    std::string server_device_number;
    bool keep_recents = false;
    std::int32_t release_notice_days = 0;
    std::int32_t auto_release_days = 0;
    std::string ui_mode;
};

struct DeviceOwnerOutcome {
    enum class Kind {
        // The phone is done: notes for re-logins and the apps that are missing.
        Finished,
        // dpm refused because of accounts while re-runs are left: clear again, silently.
        RerunClearance,
        // `device-owner-error` was sent; the operator decides how to go on.
        AwaitRetryDecision,
        // The maker refuses the launcher as device owner: the removed apps were put back (the
        // notes and the apps that are not back say how that went), the helper removed, and
        // `device-owner-error` sent with `canRetry` false. The run ends.
        MakerRefused,
        // The phone refused a command with its maker's refusal (settings, the grant, the
        // activation for want of the shell's rights, a restored app's install): the step's row
        // names it and `state.refusal` holds it. The run waits in the phone check, then goes on
        // from the clearance.
        PhoneBlocked,
    };
    Kind kind = Kind::Finished;
    std::vector<restore::RestoreNote> notes;
    std::vector<std::string> missing;
    // Finished: what the phone was read back to hold.
    Lockdown lockdown;
};

// How often an account-related refusal sends the run back to the clearance before the operator
// is offered a full reboot.
inline constexpr int kOwnerAccountRetries = 2;

// The refusal names accounts: "already some accounts", "accounts on the device", "accounts".
bool is_account_related(std::string_view failure_text);

// The operator's explanation of a failed activation, from dpm's last answer (any letter case).
std::string map_device_owner_error(std::string_view failure_text);

// Offered once per run when accounts keep blocking the activation and no full reboot was made.
inline constexpr std::string_view kRebootOfferMessage = texts::kRebootOffer;

// The selected packages, in their order, that `pm list packages` output does not name. An output
// shorter than 50 bytes is taken as unreadable: then every selected package counts as missing.
std::vector<std::string> missing_from_package_list(std::string_view output,
                                                   const std::vector<std::string>& selected);

struct ActivationResult {
    bool ok = false;
    // dpm's answer to the last `set-device-owner` (empty after a runner error).
    std::string failure_text;
    // The owners read after the last attempt.
    adb::PhoneOwners owners;
    // That answer was the maker's refusal: no attempt followed it.
    bool maker_refused = false;
};

// Up to three `dpm set-device-owner` attempts (after 0, 3 and 5 s), each judged by whether the
// owners read after it name the launcher as device owner; none after a refusal that no retry
// mends (the maker's precondition, the shell without the right to make admins). The waits
// before the second and third read the owners meanwhile and end the activation, done, as soon
// as they name the launcher.
asio::awaitable<ActivationResult> set_device_owner(adb::AdbRunner& runner, std::string serial);

// The operator's explanation of a failed activation: another management that the owners read
// names (another device owner, a profile owner of user 0) whatever dpm answered; else the
// sentence of a refusal dpm's last answer names (adb::read_refusal: the maker's own
// precondition, the shell without the right to make admins, another user), for this phone's
// `maker`; else map_device_owner_error of it, except that an "already set" the owners read does
// not bear out is the general failure.
std::string activation_failure_message(const ActivationResult& activation,
                                       adb::Maker maker = adb::Maker::Other);

// Up to five package lists, 4 s apart, until nothing selected is missing.
asio::awaitable<std::vector<std::string>> find_missing_packages(
    adb::AdbRunner& runner, std::string serial, std::vector<std::string> selected);

class DeviceOwnerSetup {
  public:
    DeviceOwnerSetup(adb::AdbRunner& runner, adb::DeviceBridge& bridge,
                     launcher::Launcher& launcher, const Events& events);

    // `before_error` runs just before `device-owner-error` is sent, so that whatever answers the
    // operator's choice is in place when the page shows the buttons.
    asio::awaitable<DeviceOwnerOutcome> run_device_owner_setup(
        std::string serial, SetupOptions options, accounts::CleanupState& state,
        std::function<void()> before_error = {});

    // "Tekrar Dene" on a result that is not locked down: applies again only what `before` lacks
    // (the activation, the configuration with a launcher restart, the accessibility settings,
    // the grant, the doze exemption), then reads the whole phone back.
    asio::awaitable<Lockdown> reapply_lockdown(std::string serial, SetupOptions options,
                                               Lockdown before);

  private:
    // `message`: on an error row, the sentence of the refusal that stopped it.
    void step(int index, std::string_view status, std::string_view message = {}) const;
    // A maker's refusal stopped row `index`: the row names it, the state keeps it.
    DeviceOwnerOutcome blocked(int index, accounts::RunRefusal refusal,
                               accounts::CleanupState& state) const;
    void error(std::string_view message, bool can_retry_reboot) const;
    // The maker refused the activation: every removed app back, the helper removed, and the
    // refusal sent with what the restore came to.
    asio::awaitable<DeviceOwnerOutcome> put_phone_back(std::string serial,
                                                       accounts::CleanupState& state);
    // Once the launcher's export holds `allowed` (at most 7 s), a restart of the launcher.
    asio::awaitable<void> restart_launcher(const std::string& serial,
                                           const std::vector<std::string>& allowed);
    asio::awaitable<void> pause(std::chrono::milliseconds d);

    adb::AdbRunner& runner_;
    adb::DeviceBridge& bridge_;
    launcher::Launcher& launcher_;
    const Events& events_;
};

}  // namespace tavelle::device_owner
