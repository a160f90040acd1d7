// Asking adb which phone is attached. Everything reads `adb devices -l`, for example
//   List of devices attached
//   R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:3
//   192.168.1.42:41111     offline
#include "adb/bridge.hpp"
#include "adb/mdns.hpp"
#include "lib/text.hpp"
#include "runtime/task.hpp"

namespace tavelle::adb {

DeviceBridge::DeviceBridge(AdbRunner& runner, MulticastLookup multicast)
    : runner_(runner), multicast_(std::move(multicast)) {
    if (!multicast_) {
        multicast_ = [](std::string_view type, std::optional<std::string_view> instance,
                        std::chrono::milliseconds timeout) {
            return multicast_browse(type, instance, timeout);
        };
    }
}

asio::awaitable<void> DeviceBridge::pause(std::chrono::milliseconds d) {
    co_await runner_.runtime().clock().sleep(d);
}

asio::awaitable<DeviceStatus> DeviceBridge::poll_device_connection() {
    auto listed = co_await runner_.run_adb(std::nullopt, argv("devices", "-l"), 15);
    if (!listed) {
        co_return DeviceStatus{.state = DeviceStatus::State::Error, .message = listed.error()};
    }
    auto status = co_await classify(*listed);
    if (status.state != DeviceStatus::State::Offline) co_return status;

    // An offline phone is often one that is just coming back: give it a moment, then look again.
    auto serial = offline_serial(*listed);
    if (!serial) co_return status;
    co_await confirm_online(*serial);
    auto again = co_await runner_.run_adb(std::nullopt, argv("devices", "-l"), 10);
    std::string listing = again ? std::move(*again) : std::string();
    co_return co_await classify(std::move(listing));
}

asio::awaitable<DeviceStatus> DeviceBridge::classify(std::string listing) {
    const auto listed = listed_devices(listing);
    co_await serial_numbers_.learn(runner_, listed);
    co_return parse_device_list(
        listing, DeviceFacts{.busy = busy_, .serial_number = serial_numbers_.lookup()});
}

asio::awaitable<bool> DeviceBridge::is_device_online(std::string serial) {
    auto listed = co_await runner_.run_adb(std::nullopt, argv("devices", "-l"), 10);
    if (listed && output_lists_online(*listed, serial)) co_return true;
    // A phone a run keeps may be missing because adb's server lost it (another program restarted
    // it): its keeper brings it back, or says it is not back.
    auto keeper = runner_.keeper_for(serial);
    if (!keeper) co_return false;
    co_return co_await keeper->bring_back(std::move(serial));
}

// The serial is taken by value so that it lives in the coroutine frame across the pauses and both
// listings.
asio::awaitable<bool> DeviceBridge::confirm_online(std::string serial) {
    co_await pause(std::chrono::milliseconds(600));
    bool online = co_await is_device_online(serial);
    if (online) co_return true;
    co_await pause(std::chrono::milliseconds(1200));
    co_return co_await is_device_online(serial);
}

asio::awaitable<std::string> DeviceBridge::get_device_friendly_name(std::string device_id) {
    auto model = co_await runner_.adb_shell(std::move(device_id), "getprop ro.product.model", 10);
    // A failed run gives the same "" as a complaint recognised by model_name, so callers have one
    // case to handle.
    if (!model) co_return std::string();
    co_return model_name(*model);
}

nlohmann::ordered_json to_json(const WirelessResult& result) {
    nlohmann::ordered_json out;
    out["ok"] = result.ok;
    out["wirelessId"] = result.wireless_id ? nlohmann::ordered_json(*result.wireless_id) : nullptr;
    out["error"] = result.error ? nlohmann::ordered_json(*result.error) : nullptr;
    if (result.instead_of) {
        out["insteadOf"] = *result.instead_of;
        out["notice"] = result.notice.value_or("");
    }
    return out;
}

}  // namespace tavelle::adb
