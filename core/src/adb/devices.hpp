#pragma once
// Reading `adb devices -l`: which phone is attached, whether it still waits for the user's
// permission, whether a given serial is online, and every phone listed with its state.

#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::adb {

struct DeviceStatus {
    enum class State {
        Found,
        MultipleDevices,
        Unauthorized,
        NoPermission,
        Offline,
        Waiting,
        Error
    };
    State state = State::Waiting;
    // Serial of the phone (USB serial or "ip:port"); set for Found only.
    std::string device_id;
    // The `model:` field of the phone's line, when adb printed one; Found only.
    std::optional<std::string> model;
    // What went wrong; Error only.
    std::string message;
    // NoPermission: a phone is on the cable, but this computer's user may not open its USB
    // device; the message says what to do.
    // Another wizard on this computer is setting this phone up; Found only.
    bool busy = false;
};

// {"state":"Found","deviceId":"..","model":".." or null[, "busy":true]},
// {"state":"Error","message":".."},
// {"state":"NoPermission","message":".."}, {"state":"<other state>"}. An ordered object so "state"
// comes first; it converts implicitly to nlohmann::json where the order does not matter.
nlohmann::ordered_json to_json(const DeviceStatus& status);

std::string_view state_name(DeviceStatus::State state);

// Classifies the output of `adb devices -l`. Lines that list a usable phone are those matching
// `\sdevice\s`; the same phone seen twice (over USB and over Wi-Fi) counts once when its
// `model:`/`device:` fields agree. Without a usable phone: "unauthorized" anywhere, then a phone
// listed with "no permissions", then "offline", then nothing.
DeviceStatus parse_device_list(std::string_view output);
// The same, leaving out the phones `busy` names (another wizard is setting them up): of several
// phones, the one that is free is found. When every phone listed is busy, the first is found with
// `busy` set.
DeviceStatus parse_device_list(std::string_view output,
                               const std::function<bool(std::string_view serial)>& busy);

// True when a usable-device line's serial (its first word) is exactly `serial`.
bool output_lists_online(std::string_view devices_output, std::string_view serial);

// One phone of `adb devices -l`, whatever its state:
//   R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:3
//   0123456789ABCDEF       unauthorized usb:1-2 transport_id:5
struct ListedDevice {
    std::string serial;   // the line's first word
    std::string state;    // "device" for a usable phone, else the word after the serial
    std::string model;    // the first `model:` field, as parse_device_list reads it; "" without one
    bool usable = false;  // a usable-device line (`\sdevice\s`), as parse_device_list counts
};

// Every phone the output lists, in its order: each usable-device line, and every other line of
// two words or more except adb's header ("List of devices attached") and daemon ("* daemon ...")
// lines. One phone seen over USB and over Wi-Fi is listed twice, once under each serial.
std::vector<ListedDevice> listed_devices(std::string_view output);

// The phone's model from `getprop ro.product.model` ("SM-A505F\n"): its first line, trimmed (what
// adb notes on standard error after it is not the model); "" when adb answered
// with a complaint instead of the phone, for one that just went away:
//   error: device offline
//   error: device 'R58M40ABCDE' not found
// or with the runner's "[adb çıktı vermeden başarısız oldu, ...]" for a run that printed nothing.
std::string model_name(std::string_view getprop_output);

// The serial of the first line that mentions "offline", if any.
std::optional<std::string> offline_serial(std::string_view devices_output);

}  // namespace tavelle::adb
