#pragma once
// Reading `adb devices -l`: which phone is attached, whether it still waits for the user's
// permission, whether a given serial is online, and every phone listed with its state.

#include <nlohmann/json.hpp>
#include <cstddef>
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
        NoSerialNumber,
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
    // device; NoSerialNumber: a phone is on the cable, but gives no serial number, so that no
    // command can name it. The message says what to do.
    // Another wizard on this computer is setting this phone up; Found only.
    bool busy = false;
};

// {"state":"Found","deviceId":"..","model":".." or null[, "busy":true]},
// {"state":"Error","message":".."}, {"state":"NoPermission","message":".."},
// {"state":"NoSerialNumber","message":".."}, {"state":"<other state>"}. An ordered object so
// "state" comes first; it converts implicitly to nlohmann::json where the order does not matter.
nlohmann::ordered_json to_json(const DeviceStatus& status);

std::string_view state_name(DeviceStatus::State state);

// One phone of `adb devices -l`, whatever its state:
//   R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:3
//   0123456789ABCDEF       unauthorized usb:1-2 transport_id:5
//   (no serial number)     device usb:1-3 product:x1 model:X1 device:x1 transport_id:6
struct ListedDevice {
    std::string serial;   // the line's first word; "" for "(no serial number)"
    std::string state;    // "device" for a usable phone, else the word after the serial
    std::string model;    // the first `model:` field, as parse_device_list reads it; "" without one
    std::string device;   // the first `device:` field; "" without one
    bool usable = false;  // a usable-device line (`\sdevice\s`) with a serial to name it by
    bool usb = false;     // on the cable: the line has a `usb:` path
    // adb knows no serial for it (its USB descriptor has none): no command can name it with -s.
    bool no_serial = false;
};

// Every phone the output lists, in its order: each usable-device line, and every other line of
// two words or more except adb's header ("List of devices attached") and daemon ("* daemon ...")
// lines. One phone seen over USB and over Wi-Fi is listed twice, once under each serial.
std::vector<ListedDevice> listed_devices(std::string_view output);

// The serial number the phone behind an adb serial reported (`getprop ro.serialno`), when known.
using SerialNumberOf = std::function<std::optional<std::string>(std::string_view serial)>;

// The phones behind the usable lines of `listed`, in the order of their first lines: each phone
// as the indexes of its lines. Two lines are one phone only when the phone reported the same
// serial number on both (and adb gave both the same model and device code), and never when both
// are on the cable: a phone has one USB line. A line whose serial number is not known is a phone
// of its own. So one phone on the cable and on Wi-Fi counts once, and two phones of one model
// twice.
std::vector<std::vector<std::size_t>> phones_listed(const std::vector<ListedDevice>& listed,
                                                    const SerialNumberOf& serial_number);

// What the device search knows besides adb's list: which phones another wizard is setting up
// (`busy`, by adb serial), and the serial numbers the phones reported.
struct DeviceFacts {
    std::function<bool(std::string_view serial)> busy;
    SerialNumberOf serial_number;
};

// Classifies the output of `adb devices -l`. Lines that list a usable phone are those matching
// `\sdevice\s` with a serial; lines are told into phones by phones_listed. Of several phones the
// one that is free is found; when every phone listed is busy, the first is found with `busy`
// set. Without a usable phone: "unauthorized" anywhere, then a phone listed with "no
// permissions", then a ready phone without a serial, then "offline", then nothing.
DeviceStatus parse_device_list(std::string_view output, const DeviceFacts& facts);
// The same with nothing known besides the list: every usable line is a phone of its own.
DeviceStatus parse_device_list(std::string_view output);
// The same, knowing only which phones are busy.
DeviceStatus parse_device_list(std::string_view output,
                               const std::function<bool(std::string_view serial)>& busy);

// True when a usable-device line's serial (its first word) is exactly `serial`.
bool output_lists_online(std::string_view devices_output, std::string_view serial);

// The phone's model from `getprop ro.product.model` ("SM-A505F\n"): its first line, trimmed (what
// adb notes on standard error after it is not the model); "" when adb answered
// with a complaint instead of the phone, for one that just went away:
//   error: device offline
//   error: device 'R58M40ABCDE' not found
// or with the runner's "[adb çıktı vermeden başarısız oldu, ...]" for a run that printed nothing.
std::string model_name(std::string_view getprop_output);

// The serial of the first line that mentions "offline" and has a serial, if any.
std::optional<std::string> offline_serial(std::string_view devices_output);

}  // namespace tavelle::adb
