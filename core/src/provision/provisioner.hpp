#pragma once
// The provisioning run: one long task that installs the launcher if needed, clears the phone's
// accounts (rebooting it when orphaned traces remain), waits for the operator's go-ahead, makes
// the launcher device owner and finishes the phone, and reports the result with
// `provisioning-done`. The operator reaches the waiting task only through the shared slots: the
// accounts-cleared signal, the device-owner retry channel, the re-check signal and the reconnect
// address. A new start aborts the run before it.

#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/cleanup.hpp"
#include "adb/bridge.hpp"
#include "adb/runner.hpp"
#include "device_owner/device_owner.hpp"
#include "launcher/launcher.hpp"
#include "lib/events.hpp"
#include "lib/shared_state.hpp"
#include "provision/phone_lock.hpp"
#include "record/cut_off.hpp"
#include "record/recorder.hpp"

namespace tavelle::provision {

// Who the phone is, to tell it from another phone that answers at its address after a reboot:
// its `ro.serialno`, or "model|device" when the phone does not give its serial number.
struct PhoneIdentity {
    std::string value;  // empty when neither could be read
    bool from_serialno = true;
    bool operator==(const PhoneIdentity&) const = default;
};
// Reads it: the serial number, and only when there is none the model and the device code.
asio::awaitable<PhoneIdentity> read_phone_identity(adb::AdbRunner& runner, std::string serial);
// The same from the phone as the start read it (record::read_phone).
PhoneIdentity identity_of(const record::Phone& phone);

struct ProvisioningRequest {
    std::string serial;
    device_owner::SetupOptions options;
    // The phone's locks, held by the run until it ends.
    PhoneLocks::Hold locks;
    // Who the phone is, as the start read it: the connection keeper and the reboot wait tell a
    // Wi-Fi phone from another phone at its address by it.
    PhoneIdentity identity;
    // What the phone's earlier runs for this customer, which never showed their result, left to
    // sign in to again (record/cut_off.hpp): this run's result says it as well.
    record::SignIns unshown;
};
// Whether the phone at `candidate` is the one `identity` was read from (true when nothing was
// known). Another phone is disconnected, so that it cannot answer again; one whose identity
// cannot be read yet is not, and counts as not the same for now.
asio::awaitable<bool> is_same_phone(adb::AdbRunner& runner, std::string candidate,
                                    PhoneIdentity identity);

class Provisioner {
  public:
    Provisioner(adb::AdbRunner& runner, adb::DeviceBridge& bridge, launcher::Launcher& launcher,
                const Events& events, SharedState& shared, paths::Layout layout);

    // Aborts the run in the task slot, starts a new one and stores its handle. Returns at once.
    void start(ProvisioningRequest request);
    // The same for a run that begins with `run` (the start's own steps, then run_provisioning).
    // `cancels`: the count of cancel_provisioning calls when the start was accepted; one that
    // came before the handle was stored, and so found nothing to abort, aborts the new run.
    void start(asio::awaitable<void> run, std::uint64_t cancels);

    // Waits, at most `limit`, until every run this provisioner started has ended (an aborted run
    // ends at its next wait; one that has shown its result first finishes its last removals on
    // the phone). Answers whether they all have.
    bool wait_for_runs(std::chrono::milliseconds limit);

    asio::awaitable<void> run_provisioning(ProvisioningRequest request);

    // Reboots the phone and waits until it is back, booted and reachable: the serial it answers
    // under then (a Wi-Fi phone may come back on another port), or nullopt after five minutes.
    // `known`: who the phone is, when the run has read it; a Wi-Fi phone's is read here
    // otherwise.
    asio::awaitable<std::optional<std::string>> reboot_and_reconnect(
        std::string serial, std::optional<PhoneIdentity> known = std::nullopt);
    // `getprop sys.boot_completed` answers "1"; then 2 s more for the phone to settle.
    asio::awaitable<bool> is_boot_completed(std::string serial);

  private:
    // `serial`: the serial the run is on while it waits, so that a page follows a Wi-Fi phone
    // that came back from an earlier restart under another address.
    void reboot_status(std::string_view phase, const std::string& serial,
                       std::optional<int> seconds_left = std::nullopt) const;
    // A wireless serial that came back is used only when it is the phone we rebooted; another
    // phone is disconnected so that it cannot answer again.
    asio::awaitable<bool> is_same_phone(const std::string& candidate, const PhoneIdentity& identity);
    asio::awaitable<std::optional<std::string>> accept_wireless(std::string candidate,
                                                                const PhoneIdentity& identity);
    // Our phone among those advertising wireless debugging on the network.
    asio::awaitable<std::optional<std::string>> reconnect_from_network(
        const PhoneIdentity& identity);
    void emit_done(const device_owner::DeviceOwnerOutcome& outcome,
                   const accounts::CleanupState& state, const std::vector<std::string>& by_hand,
                   const record::SignIns& unshown) const;
    // After a shown result: removes the backup folders it made needless, whatever an abort asks
    // meanwhile. Answers false when the run was aborted in between.
    asio::awaitable<bool> finish_uncut(const std::string& serial, accounts::CleanupState& state);
    // The phone check: waits until nothing stands in the way of the setup, `refusal` (one the
    // run has just met) among the blockers, and keeps what it learnt of the phone in `state`.
    asio::awaitable<void> wait_for_phone(const std::string& serial, accounts::CleanupState& state,
                                         std::optional<accounts::RunRefusal> refusal = {});

    // The runs started and not ended yet; shared with their tasks' ends.
    struct LiveRuns {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
    };
    std::shared_ptr<LiveRuns> live_ = std::make_shared<LiveRuns>();

    adb::AdbRunner& runner_;
    adb::DeviceBridge& bridge_;
    launcher::Launcher& launcher_;
    const Events& events_;
    SharedState& shared_;
    accounts::Clearance clearance_;
    device_owner::DeviceOwnerSetup setup_;
};

}  // namespace tavelle::provision
