#include "adb/devices.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "adb/properties.hpp"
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
// A usable phone's line carries the word "device" between white space; on Windows the lines end
// in "\r\n", and the carriage return is left in place (it counts as white space below).

const RE2& device_line_re() {
    static const RE2 re(R"(\sdevice\s)");
    return re;
}

const RE2& identity_re() {
    static const RE2 re(R"(model:(\S+)\s+device:(\S+))");
    return re;
}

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

// The word after the first, "" when there is none.
std::string_view second_word(std::string_view line) {
    std::string_view t = trim(line);
    std::size_t start = first_word(t).size();
    while (start < t.size() && is_ascii_space(t[start]))
        ++start;
    std::size_t end = start;
    while (end < t.size() && !is_ascii_space(t[end]))
        ++end;
    return t.substr(start, end - start);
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

std::vector<std::string_view> device_lines(std::string_view output) {
    std::vector<std::string_view> result;
    for (std::string_view line : split_lines(output)) {
        if (is_device_line(line)) result.push_back(line);
    }
    return result;
}

// The phone a line stands for: "model|device" when both fields are there, so the USB line and
// the Wi-Fi line of one phone agree; the whole line otherwise.
std::string identity(std::string_view line) {
    std::string model;
    std::string device;
    if (RE2::PartialMatch(line, identity_re(), &model, &device)) {
        return identity_text({model, device}, IdentityForm::Plain);
    }
    return std::string(line);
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
               status.state == DeviceStatus::State::NoPermission) {
        j["message"] = status.message;
    }
    return j;
}

DeviceStatus parse_device_list(std::string_view output) {
    const std::vector<std::string_view> lines = device_lines(output);
    DeviceStatus status;
    if (lines.empty()) {
        if (output.find("unauthorized") != std::string_view::npos) {
            status.state = DeviceStatus::State::Unauthorized;
        } else if (RE2::PartialMatch(output, no_permission_re())) {
            // Read as "waiting", the operator would wait forever with the phone plugged in.
            status.state = DeviceStatus::State::NoPermission;
            status.message = std::string(texts::kNoUsbPermission);
        } else if (output.find("offline") != std::string_view::npos) {
            status.state = DeviceStatus::State::Offline;
        } else {
            status.state = DeviceStatus::State::Waiting;
        }
        return status;
    }

    std::vector<std::string> identities;
    identities.reserve(lines.size());
    for (std::string_view line : lines)
        identities.push_back(identity(line));
    std::sort(identities.begin(), identities.end());
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());

    if (identities.size() > 1) {
        status.state = DeviceStatus::State::MultipleDevices;
        return status;
    }

    const std::string_view first = lines.front();
    status.state = DeviceStatus::State::Found;
    status.device_id = std::string(first_word(first));
    std::string model;
    if (RE2::PartialMatch(first, model_re(), &model)) status.model = std::move(model);
    return status;
}

DeviceStatus parse_device_list(std::string_view output,
                               const std::function<bool(std::string_view serial)>& busy) {
    if (!busy) return parse_device_list(output);
    std::string free_lines;
    std::string busy_lines;
    for (std::string_view line : split_lines(output)) {
        auto& into = is_device_line(line) && busy(first_word(line)) ? busy_lines : free_lines;
        into.append(line).append("\n");
    }
    if (busy_lines.empty()) return parse_device_list(output);
    auto status = parse_device_list(free_lines);
    if (status.state != DeviceStatus::State::Waiting) return status;
    // Nothing else: the (first) busy phone is shown as such rather than not at all.
    status = parse_device_list(busy_lines.substr(0, busy_lines.find('\n') + 1));
    if (status.state == DeviceStatus::State::Found) status.busy = true;
    return status;
}

bool output_lists_online(std::string_view devices_output, std::string_view serial) {
    for (std::string_view line : device_lines(devices_output)) {
        if (first_word(line) == serial) return true;
    }
    return false;
}

std::vector<ListedDevice> listed_devices(std::string_view output) {
    std::vector<ListedDevice> listed;
    for (std::string_view line : split_lines(output)) {
        const bool usable = is_device_line(line);
        const std::string_view state = usable ? std::string_view("device") : second_word(line);
        if (!usable && (state.empty() || is_adb_note(line))) continue;
        ListedDevice device{.serial = std::string(first_word(line)),
                            .state = std::string(state),
                            .usable = usable};
        RE2::PartialMatch(line, model_re(), &device.model);
        listed.push_back(std::move(device));
    }
    return listed;
}

std::optional<std::string> offline_serial(std::string_view devices_output) {
    for (std::string_view line : split_lines(devices_output)) {
        if (line.find("offline") != std::string_view::npos) return std::string(first_word(line));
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
