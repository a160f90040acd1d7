// The device commands as the page calls them.
#include <unistd.h>

#include <chrono>

#include "adb/bridge.hpp"
#include "adb/qr.hpp"
#include "app/app.hpp"
#include "app/registration.hpp"

namespace tavelle {

namespace {

// The time half of the QR seed; the process id is the other half.
std::uint64_t wall_clock_nanos() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock set before 1970 counts negative, and a plain cast would turn -1 into
    // 18446744073709551615, so anything below zero becomes 0.
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace

// The names in braces are the argument keys, in the order of the handler's parameters. Handlers
// hold the bridge by reference, so the App has to outlive the table that keeps them.
void register_device_commands(CommandTable& table, App& app) {
    auto& bridge = app.bridge();
    using adb::to_json;

    table.add_task("poll_device_connection", {}, [&bridge]() -> asio::awaitable<CommandResult> {
        co_return to_json(co_await bridge.poll_device_connection());
    });
    table.add_task<std::string>(
        "get_device_friendly_name", {"deviceId"},
        [&bridge](std::string id) -> asio::awaitable<CommandResult> {
            // A bare JSON value, where the other bridge results go through to_json.
            co_return Json(co_await bridge.get_device_friendly_name(std::move(id)));
        });
    table.add_task<std::string>(
        "enable_wireless", {"usbDeviceId"},
        [&bridge](std::string id) -> asio::awaitable<CommandResult> {
            co_return to_json(co_await bridge.enable_wireless(std::move(id)));
        });
    table.add_task<std::string, std::string>(
        "wireless_pair", {"pairAddress", "code"},
        [&bridge](std::string address, std::string code) -> asio::awaitable<CommandResult> {
            co_return to_json(co_await bridge.wireless_pair(std::move(address), std::move(code)));
        });
    table.add_task<std::string>(
        "wireless_connect", {"address"},
        [&bridge](std::string address) -> asio::awaitable<CommandResult> {
            co_return to_json(co_await bridge.wireless_connect(std::move(address)));
        });
    // Synchronous because nothing is awaited and no bridge is asked. The handler keeps nothing of
    // the pairing, and wireless_qr_poll takes a name and password as arguments.
    table.add_sync("wireless_qr_start", {}, []() -> CommandResult {
        // With the process id beside the time, two processes that read the same clock value still
        // feed the seed different inputs.
        auto pairing = adb::make_qr_pairing(
            adb::qr_seed(wall_clock_nanos(), static_cast<std::uint32_t>(::getpid())));
        if (!pairing) return std::unexpected(pairing.error());
        return to_json(*pairing);
    });
    table.add_task<std::string, std::string>(
        "wireless_qr_poll", {"name", "password"},
        [&bridge](std::string name, std::string password) -> asio::awaitable<CommandResult> {
            co_return to_json(
                co_await bridge.wireless_qr_poll(std::move(name), std::move(password)));
        });
}

}  // namespace tavelle
