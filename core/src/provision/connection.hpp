#pragma once
// Keeps the run's phone connected while another program on this computer restarts adb's server.
// Two adb programs of different versions kill each other's server whenever either runs; the new
// server knows no phone at first. A cable phone comes back by itself within seconds; a Wi-Fi
// phone only after `adb connect` to its address. The keeper is told by the runner when a command
// to the run's phone found it unknown (the command never reached the phone), and by the device
// check (`is_device_online`) when the listing no longer shows the phone; it says so on the page
// and the console ("Bağlantı yenileniyor…"), waits for a cable phone or connects a Wi-Fi phone
// again, checks that a Wi-Fi phone is the same phone, and lets the command go again. A phone that
// is not back within a minute stops the run, as a cancel would: what the run has done so far is
// on the phone and the next run carries on from it.
//
// Commands that were under way when the server went (their answer is lost, not refused) are not
// sent again: the step that sent them reads the phone's state again, as it does for a phone that
// dropped off the cable.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adb/bridge.hpp"
#include "adb/link_keeper.hpp"
#include "adb/runner.hpp"
#include "lib/events.hpp"
#include "provision/provisioner.hpp"

namespace tavelle::provision {

class ConnectionKeeper : public adb::LinkKeeper,
                         public std::enable_shared_from_this<ConnectionKeeper> {
  public:
    // `identity`: who the phone is, as the start read it; it tells a Wi-Fi phone from another
    // phone at its address later.
    ConnectionKeeper(adb::AdbRunner& runner, adb::DeviceBridge& bridge, const Events& events,
                     PhoneIdentity identity);

    // Keeps `serial` from now on (after a reboot, the serial the phone came back under), for the
    // commands of the task that calls it: the run's.
    asio::awaitable<void> keep(std::string serial);
    // Keeps nothing until the next keep(): the reboot wait brings the phone back its own way.
    void pause();

    asio::awaitable<bool> bring_back(std::string serial) override;
    void server_started(const std::optional<std::string>& other_version) override;

  private:
    // run_events::connection {"phase", "message"}, and {"secondsLeft"} while the phone is away.
    void status(std::string_view phase, std::string_view message,
                std::optional<std::int64_t> seconds_left = std::nullopt) const;

    adb::AdbRunner& runner_;
    adb::DeviceBridge& bridge_;
    const Events& events_;
    const PhoneIdentity identity_;
    // Written by the run's task only, while no keeper is registered; read under the lock.
    mutable std::mutex mutex_;
    std::string serial_;
    // The run's task: only its commands are waited for, and only it is stopped.
    asio::any_io_executor run_executor_;
    adb::AdbRunner::KeeperHold hold_;
    // A bring_back under way; the keeper's own commands to the phone meet it and answer as adb did.
    std::atomic<bool> bringing_back_{false};
    std::atomic<bool> other_adb_told_{false};
};

}  // namespace tavelle::provision
