// Restarting the phone and waiting until it is back. Over USB the phone returns under the same
// serial. Over Wi-Fi the restart ends the connection and the phone may come back on another port,
// or with wireless debugging off: the wait reconnects by itself (the address the operator typed,
// then the network lookup), tells the operator what to do when it takes long, and gives up after
// five minutes. A phone found on the network is used only when it is the phone that was
// restarted: in a shop another paired phone may answer first.

#include <fmt/format.h>

#include "adb/properties.hpp"
#include "lib/run_events.hpp"
#include "lib/text.hpp"
#include "provision/provisioner.hpp"

namespace tavelle::provision {

using adb::argv;
using namespace std::chrono_literals;

namespace {

constexpr int kCountdownSeconds = 5;
// Nothing is worth asking before the phone has had time to go down and start again.
constexpr auto kAfterReboot = 12s;
constexpr auto kPollInterval = 3s;
constexpr int kPollStepMs = 3000;
constexpr int kGiveUpMs = 300000;
// When to tell the operator to switch wireless debugging on again, then to type the address.
constexpr int kReenableWirelessMs = 15000;
constexpr int kManualReconnectMs = 40000;
// A phone that reports a completed boot still starts its services for a moment.
constexpr auto kSettle = 2s;

// A phone that is still starting may not answer a property yet: one more try before it counts as
// unreadable.
constexpr int kIdentityReads = 2;

asio::awaitable<std::string> read_serialno(adb::AdbRunner& runner, const std::string& serial) {
    return adb::read_property(runner, serial, "ro.serialno");
}

// "model|device", or empty when either cannot be read.
std::string model_device(std::string_view model, std::string_view device) {
    return adb::identity_text({model, device}, adb::IdentityForm::Plain);
}

asio::awaitable<std::string> read_model_device(adb::AdbRunner& runner, const std::string& serial) {
    auto model = co_await adb::read_property(runner, serial, "ro.product.model");
    auto device = co_await adb::read_property(runner, serial, "ro.product.device");
    co_return model_device(model, device);
}

}  // namespace

asio::awaitable<PhoneIdentity> read_phone_identity(adb::AdbRunner& runner, std::string serial) {
    auto value = co_await read_serialno(runner, serial);
    if (!value.empty()) co_return PhoneIdentity{std::move(value), true};
    // Awaited into a variable first: g++ 12 destroys a temporary built around a co_await twice.
    auto pair = co_await read_model_device(runner, serial);
    co_return PhoneIdentity{std::move(pair), false};
}

PhoneIdentity identity_of(const record::Phone& phone) {
    if (!phone.serial_number.empty()) return PhoneIdentity{phone.serial_number, true};
    return PhoneIdentity{model_device(phone.model, phone.device), false};
}

void Provisioner::reboot_status(std::string_view phase, const std::string& serial,
                                std::optional<int> seconds_left) const {
    nlohmann::ordered_json payload;
    payload[run_events::reboot::kPhase] = phase;
    payload[run_events::reboot::kSecondsLeft] =
        seconds_left ? nlohmann::ordered_json(*seconds_left) : nullptr;
    payload[run_events::reboot::kSerial] = serial;
    events_.emit(run_events::reboot::kName, payload);
}

// `getprop sys.boot_completed` prints "1" once the phone has booted, an empty line before.
asio::awaitable<bool> Provisioner::is_boot_completed(std::string serial) {
    auto answer =
        co_await runner_.adb_device(serial, argv("shell", "getprop", "sys.boot_completed"), 8);
    if (!answer || trim(*answer) != "1") co_return false;
    co_await runner_.runtime().clock().sleep(kSettle);
    co_return true;
}

asio::awaitable<bool> is_same_phone(adb::AdbRunner& runner, std::string candidate,
                                    PhoneIdentity identity) {
    // Nothing was known before the restart: there is nothing to compare with.
    if (identity.value.empty()) co_return true;
    // Compared in the form it was read in: a serial number that cannot be read now is no reason
    // to take our phone for another one, and model|device never stands in for a serial number.
    std::string seen;
    for (int read = 0; read < kIdentityReads && seen.empty(); ++read) {
        if (identity.from_serialno) {
            seen = co_await read_serialno(runner, candidate);
        } else {
            seen = co_await read_model_device(runner, candidate);
        }
    }
    if (seen == identity.value) co_return true;
    // Unreadable: perhaps our phone, still starting; ask again on the next poll.
    if (seen.empty()) co_return false;
    (void)co_await runner.run_adb(std::nullopt, argv("disconnect", candidate), 10);
    co_return false;
}

asio::awaitable<bool> Provisioner::is_same_phone(const std::string& candidate,
                                                 const PhoneIdentity& identity) {
    co_return co_await provision::is_same_phone(runner_, candidate, identity);
}

asio::awaitable<std::optional<std::string>> Provisioner::accept_wireless(
    std::string candidate, const PhoneIdentity& identity) {
    bool same = co_await is_same_phone(candidate, identity);
    if (!same) co_return std::nullopt;
    bool booted = co_await is_boot_completed(candidate);
    if (!booted) co_return std::nullopt;
    co_return candidate;
}

// Every phone on the network is a candidate, tried in the order they answered, and kept only
// when it is the phone that was restarted. A phone already connected is left alone: it is
// another wizard's (ours would answer under its own serial), and connecting it just to
// disconnect it would cut that wizard off.
asio::awaitable<std::optional<std::string>> Provisioner::reconnect_from_network(
    const PhoneIdentity& identity) {
    auto candidates = co_await bridge_.phones_on_network();
    for (const std::string& candidate : candidates) {
        bool listed = co_await bridge_.is_device_online(candidate);
        if (listed) continue;
        bool connected = co_await bridge_.attempt_connect(candidate);
        if (!connected) continue;
        auto accepted = co_await accept_wireless(candidate, identity);
        if (accepted) co_return accepted;
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> Provisioner::reboot_and_reconnect(
    std::string serial, std::optional<PhoneIdentity> known) {
    auto& clock = runner_.runtime().clock();
    const bool wireless = serial.find(':') != std::string::npos;
    // Over Wi-Fi another phone may answer at the address or in the lookup afterwards.
    PhoneIdentity identity;
    if (known) {
        identity = std::move(*known);
    } else if (wireless) {
        identity = co_await read_phone_identity(runner_, serial);
    }
    // Only an address typed during this wait is tried: one left from an earlier run may be
    // another phone's.
    (void)shared_.reconnect_address.take();

    for (int n = kCountdownSeconds; n >= 1; --n) {
        reboot_status(run_events::reboot::kCounting, serial, n);
        co_await clock.sleep(1s);
    }
    reboot_status(run_events::reboot::kRebooting, serial);
    (void)co_await runner_.adb_device(serial, argv("reboot"), 15);
    co_await clock.sleep(kAfterReboot);
    reboot_status(run_events::reboot::kWaitingBoot, serial);

    int elapsed_ms = 0;
    bool reenable_shown = false;
    bool manual_shown = false;
    for (;;) {
        if (elapsed_ms >= kGiveUpMs) {
            reboot_status(run_events::reboot::kTimedOut, serial);
            co_return std::nullopt;
        }
        co_await clock.sleep(kPollInterval);
        elapsed_ms += kPollStepMs;

        // "unauthorized" while the phone asks whether to allow debugging from this computer.
        auto state = co_await runner_.adb_device(serial, argv("get-state"), 6);
        if (state && state->find("unauthorized") != std::string::npos) {
            reboot_status(run_events::reboot::kAuthorize, serial);
            continue;
        }

        bool booted = co_await is_boot_completed(serial);
        if (booted) {
            if (!wireless) co_return serial;
            bool same = co_await is_same_phone(serial, identity);
            if (same) co_return serial;
        }
        if (!wireless) continue;

        if (auto typed = shared_.reconnect_address.take()) {
            auto connected = co_await bridge_.connect_wireless(*typed);
            if (connected) {
                auto accepted = co_await accept_wireless(connected->serial, identity);
                if (accepted) co_return accepted;
            }
        }
        auto found = co_await reconnect_from_network(identity);
        if (found) co_return found;

        if (!reenable_shown && elapsed_ms >= kReenableWirelessMs) {
            reboot_status(run_events::reboot::kReenableWireless, serial);
            reenable_shown = true;
        }
        if (!manual_shown && elapsed_ms >= kManualReconnectMs) {
            reboot_status(run_events::reboot::kManualReconnect, serial);
            manual_shown = true;
        }
    }
}

}  // namespace tavelle::provision
