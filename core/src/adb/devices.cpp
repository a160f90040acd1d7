#include "adb/devices.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <vector>

#include "lib/core_texts.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {
namespace {

// `adb devices -l` prints, for example:
//
//   List of devices attached
//   R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:3
//   10.0.0.5:5555          offline transport_id:4
//   0123456789ABCDEF       unauthorized usb:1-2 transport_id:5
//
// On Linux a phone whose USB device this user may not open is listed, by adb 34 and adb 29, on
// one line each (cut here), as
//
//   RZ8N91XYZ   no permissions (missing udev rules? user is in the plugdev group); see
//               [http://developer.android.com/tools/device.html] usb:1-2 transport_id:6
//   RZ8N91XYZ   no permissions (user in plugdev group; are your udev rules wrong?); see
//               [http://developer.android.com/tools/device.html] usb:1-2 transport_id:6
//   RZ8N91XYZ   no permissions (user ayse is not in the plugdev group); see
//               [http://developer.android.com/tools/device.html] usb:1-2 transport_id:6
//
// A phone on the cable whose USB descriptor carries no serial number is listed without one, in
// the place of its serial (adb pads the serial column to 22 characters):
//
//   (no serial number)     device usb:1-3 product:x1 model:X1 device:x1 transport_id:7
//
// A usable phone's line carries the word "device" between white space; on Windows the lines end
// in "\r\n", and the carriage return is left in place (it counts as white space below).

const RE2& device_line_re() {
    static const RE2 re(R"(\sdevice\s)");
    return re;
}

// The device code: a field of its own, not the end of another one ("product:xdevice:...").
const RE2& device_code_re() {
    static const RE2 re(R"((?:^|\s)device:(\S+))");
    return re;
}

// What adb prints in the place of the serial of a phone that gives none.
constexpr std::string_view kNoSerial = "(no serial number)";

// The state words follow the serial: "no permissions" right after it.
const RE2& no_permission_re() {
    static const RE2 re(R"((?m)^\S+[ \t]+no permissions(?: \(|;))");
    return re;
}

const RE2& model_re() {
    static const RE2 re(R"(model:(\S+))");
    return re;
}

std::string_view first_word(std::string_view line) {
    std::string_view t = trim(line);
    std::size_t end = 0;
    while (end < t.size() && !is_ascii_space(t[end]))
        ++end;
    return t.substr(0, end);
}

bool has_no_serial(std::string_view line) {
    return trim(line).starts_with(kNoSerial);
}

// The line's serial, "" for a phone listed without one.
std::string_view serial_of(std::string_view line) {
    return has_no_serial(line) ? std::string_view() : first_word(line);
}

// What follows the serial (or adb's "(no serial number)"), from its first word on.
std::string_view after_serial(std::string_view line) {
    std::string_view t = trim(line);
    t.remove_prefix(has_no_serial(t) ? kNoSerial.size() : first_word(t).size());
    return trim(t);
}

// The word after the serial, "" when there is none.
std::string_view state_word(std::string_view line) {
    return first_word(after_serial(line));
}

// A `usb:` path among the fields after the serial: the phone is on the cable.
bool has_usb_path(std::string_view line) {
    std::string_view rest = after_serial(line);
    while (!rest.empty()) {
        std::string_view word = first_word(rest);
        if (word.starts_with("usb:")) return true;
        rest = trim(rest.substr(word.size()));
    }
    return false;
}

// adb's own lines around the phones: its header, and what a daemon that had to be started says
// ("* daemon not running; starting now at tcp:5037", "* daemon started successfully").
bool is_adb_note(std::string_view line) {
    std::string_view t = trim(line);
    return t.starts_with("List of devices") || t.starts_with("*");
}

bool is_device_line(std::string_view line) {
    return RE2::PartialMatch(line, device_line_re());
}

// The state of a list without a usable phone.
DeviceStatus without_usable_phone(std::string_view output,
                                  const std::vector<ListedDevice>& listed) {
    DeviceStatus status;
    const bool ready_without_serial =
        std::any_of(listed.begin(), listed.end(), [](const ListedDevice& phone) {
            return phone.no_serial && phone.state == "device";
        });
    if (output.find("unauthorized") != std::string_view::npos) {
        status.state = DeviceStatus::State::Unauthorized;
    } else if (RE2::PartialMatch(output, no_permission_re())) {
        // Read as "waiting", the operator would wait forever with the phone plugged in.
        status.state = DeviceStatus::State::NoPermission;
        status.message = std::string(texts::kNoUsbPermission);
    } else if (ready_without_serial) {
        // No command can name it: `-s "(no"` would go nowhere, or to whichever phone answers.
        status.state = DeviceStatus::State::NoSerialNumber;
        status.message = std::string(texts::kCableWithoutSerialNumber);
    } else if (output.find("offline") != std::string_view::npos) {
        status.state = DeviceStatus::State::Offline;
    } else {
        status.state = DeviceStatus::State::Waiting;
    }
    return status;
}

DeviceStatus found(const ListedDevice& line, bool busy) {
    DeviceStatus status{.state = DeviceStatus::State::Found, .device_id = line.serial};
    if (!line.model.empty()) status.model = line.model;
    status.busy = busy;
    return status;
}

}  // namespace

std::string_view state_name(DeviceStatus::State state) {
    switch (state) {
        case DeviceStatus::State::Found:
            return "Found";
        case DeviceStatus::State::MultipleDevices:
            return "MultipleDevices";
        case DeviceStatus::State::Unauthorized:
            return "Unauthorized";
        case DeviceStatus::State::NoPermission:
            return "NoPermission";
        case DeviceStatus::State::NoSerialNumber:
            return "NoSerialNumber";
        case DeviceStatus::State::Offline:
            return "Offline";
        case DeviceStatus::State::Waiting:
            return "Waiting";
        case DeviceStatus::State::Error:
            return "Error";
    }
    return "Error";
}

nlohmann::ordered_json to_json(const DeviceStatus& status) {
    nlohmann::ordered_json j;
    j["state"] = state_name(status.state);
    if (status.state == DeviceStatus::State::Found) {
        j["deviceId"] = status.device_id;
        if (status.model) {
            j["model"] = *status.model;
        } else {
            j["model"] = nullptr;
        }
        // Only a busy phone says so: the answer of a free one is as it always was.
        if (status.busy) j["busy"] = true;
    } else if (status.state == DeviceStatus::State::Error ||
               status.state == DeviceStatus::State::NoPermission ||
               status.state == DeviceStatus::State::NoSerialNumber) {
        j["message"] = status.message;
    }
    return j;
}

std::vector<ListedDevice> listed_devices(std::string_view output) {
    std::vector<ListedDevice> listed;
    for (std::string_view line : split_lines(output)) {
        const bool device_line = is_device_line(line);
        const std::string_view state = device_line ? std::string_view("device") : state_word(line);
        if (!device_line && (state.empty() || is_adb_note(line))) continue;
        ListedDevice phone{.serial = std::string(serial_of(line)),
                           .state = std::string(state),
                           .usb = has_usb_path(line),
                           .no_serial = has_no_serial(line)};
        phone.usable = device_line && !phone.no_serial;
        RE2::PartialMatch(line, model_re(), &phone.model);
        RE2::PartialMatch(line, device_code_re(), &phone.device);
        listed.push_back(std::move(phone));
    }
    return listed;
}

std::vector<std::vector<std::size_t>> phones_listed(const std::vector<ListedDevice>& listed,
                                                    const SerialNumberOf& serial_number) {
    struct Phone {
        bool on_cable = false;
        std::vector<std::size_t> lines;
    };
    std::vector<Phone> phones;
    // The phones by who they said they are: serial number, model and device code (none of the
    // three holds a line break). A list of any length is read in one pass.
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_who;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedDevice& line = listed[i];
        if (!line.usable) continue;
        std::optional<std::string> number;
        if (serial_number) number = serial_number(line.serial);
        std::size_t phone = phones.size();
        if (number && !number->empty()) {
            auto& same = by_who[*number + '\n' + line.model + '\n' + line.device];
            auto joined = std::find_if(same.begin(), same.end(), [&](std::size_t p) {
                return !(phones[p].on_cable && line.usb);
            });
            if (joined != same.end()) {
                phone = *joined;
            } else {
                same.push_back(phone);
            }
        }
        if (phone == phones.size()) phones.emplace_back();
        phones[phone].on_cable = phones[phone].on_cable || line.usb;
        phones[phone].lines.push_back(i);
    }
    std::vector<std::vector<std::size_t>> result;
    result.reserve(phones.size());
    for (auto& phone : phones) result.push_back(std::move(phone.lines));
    return result;
}

DeviceStatus parse_device_list(std::string_view output, const DeviceFacts& facts) {
    const auto listed = listed_devices(output);
    const ListedDevice* first_free = nullptr;
    const ListedDevice* first_busy = nullptr;
    std::size_t free_phones = 0;
    for (const auto& lines : phones_listed(listed, facts.serial_number)) {
        const bool busy = facts.busy && std::any_of(lines.begin(), lines.end(), [&](auto i) {
                              return facts.busy(listed[i].serial);
                          });
        const ListedDevice& first = listed[lines.front()];
        if (busy) {
            if (!first_busy) first_busy = &first;
            continue;
        }
        if (!first_free) first_free = &first;
        ++free_phones;
    }
    if (free_phones > 1) return DeviceStatus{.state = DeviceStatus::State::MultipleDevices};
    // The phone's first line names it: with the cable and Wi-Fi, whichever adb printed first.
    if (first_free) return found(*first_free, false);
    auto status = without_usable_phone(output, listed);
    // Nothing else: the (first) busy phone is shown as such rather than not at all.
    if (status.state == DeviceStatus::State::Waiting && first_busy) return found(*first_busy, true);
    return status;
}

DeviceStatus parse_device_list(std::string_view output) {
    return parse_device_list(output, DeviceFacts{});
}

DeviceStatus parse_device_list(std::string_view output,
                               const std::function<bool(std::string_view serial)>& busy) {
    return parse_device_list(output, DeviceFacts{.busy = busy});
}

bool output_lists_online(std::string_view devices_output, std::string_view serial) {
    if (serial.empty()) return false;
    for (std::string_view line : split_lines(devices_output)) {
        if (is_device_line(line) && serial_of(line) == serial) return true;
    }
    return false;
}

std::optional<std::string> offline_serial(std::string_view devices_output) {
    for (std::string_view line : split_lines(devices_output)) {
        if (line.find("offline") == std::string_view::npos) continue;
        auto serial = serial_of(line);
        if (!serial.empty()) return std::string(serial);
    }
    return std::nullopt;
}

std::string model_name(std::string_view getprop_output) {
    // The model is the answer's first line: adb's own notes (a server that had to be started says
    // so on standard error, which follows the phone's answer) are no part of it.
    auto name = trim(getprop_output);
    name = trim(name.substr(0, name.find('\n')));
    auto lower = to_lower_ascii(name);
    if (lower.starts_with("error:") || lower.starts_with("adb: ") ||
        name.starts_with("[adb çıktı vermeden başarısız oldu")) {
        return {};
    }
    return std::string(name);
}

}  // namespace tavelle::adb
