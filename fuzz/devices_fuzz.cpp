// `adb devices -l`: arbitrary text, through the discovery's reader and the list of every phone
// (the setup console's). A phone found is one word that a usable-device line of the text begins
// with; every phone listed has a serial (or none, "(no serial number)") and a state of one word
// each, and the first usable one listed is the phone found. Whatever serial numbers the phones
// report, the lines are told into phones that hold each usable line once; the same text as the
// answer of `getprop ro.serialno` is one printable word or nothing. The same text as `ip`'s
// answers gives a Wi-Fi address only from a line that names a Wi-Fi interface, and it is a
// dotted address.
#include <set>

#include "adb/devices.hpp"
#include "adb/properties.hpp"
#include "adb/wifi_address.hpp"
#include "fuzz_check.hpp"
#include "lib/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    using namespace tavelle::adb;
    const auto text = fuzz::text_of(data, size);
    const bool valid = tavelle::is_valid_utf8(text);
    auto status = parse_device_list(text);
    check(to_json(status).is_object());
    switch (status.state) {
        case DeviceStatus::State::Found:
            check(!status.device_id.empty() && !fuzz::has_blank(status.device_id));
            if (valid) check(output_lists_online(text, status.device_id));
            if (status.model) check(status.model->find('\n') == std::string::npos);
            break;
        case DeviceStatus::State::Error:
            check(!status.message.empty());
            break;
        default:
            check(status.device_id.empty());
    }
    // Every phone busy: a phone found is marked so; with no usable phone nothing changes.
    auto busy = parse_device_list(text, [](std::string_view) { return true; });
    check(busy.state != DeviceStatus::State::Found || busy.busy);
    if (status.state != DeviceStatus::State::Found &&
        status.state != DeviceStatus::State::MultipleDevices) {
        check(busy.state == status.state && !busy.busy);
    }
    if (auto offline = offline_serial(text)) check(!offline->empty() && !fuzz::has_blank(*offline));
    check(model_name(text).find('\n') == std::string::npos);
    const auto listed = listed_devices(text);
    const ListedDevice* first_usable = nullptr;
    for (const auto& phone : listed) {
        check(phone.serial.empty() == phone.no_serial);
        check(!phone.usable || !phone.no_serial);
        if (!phone.no_serial) check(!fuzz::has_blank(phone.serial));
        check(!phone.state.empty() && !fuzz::has_blank(phone.state));
        check(phone.model.find('\n') == std::string::npos);
        if (phone.usable && !first_usable) first_usable = &phone;
    }
    for (const auto& address : {wifi_address_from_addr(text), wifi_address_from_routes(text)}) {
        if (!address) continue;
        check(!address->empty() && address->size() <= 15 && !fuzz::has_blank(*address));
        check(text.find(*address) != std::string_view::npos);
        check(text.find("wlan") != std::string_view::npos);
    }
    if (status.state == DeviceStatus::State::Found) {
        check(first_usable && first_usable->serial == status.device_id);
        check(first_usable->model == status.model.value_or(""));
    } else if (status.state != DeviceStatus::State::MultipleDevices) {
        check(!first_usable);
    }

    // The serial numbers the phones might report: none, one for every line, or each line's own
    // from the text (the line's first character stands for its phone).
    const SerialNumberOf none;
    const SerialNumberOf all_one = [](std::string_view) { return std::optional<std::string>("N"); };
    const SerialNumberOf by_letter = [](std::string_view serial) -> std::optional<std::string> {
        if (serial.empty()) return std::nullopt;
        return std::string(1, serial.front());
    };
    std::size_t usable = 0;
    for (const auto& phone : listed) usable += phone.usable ? 1 : 0;
    for (const auto* numbers : {&none, &all_one, &by_letter}) {
        const auto phones = phones_listed(listed, *numbers);
        std::set<std::size_t> seen;
        std::size_t last_first = 0;
        for (const auto& lines : phones) {
            check(!lines.empty());
            check(seen.empty() || lines.front() > last_first);
            last_first = lines.front();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                check(lines[i] < listed.size() && listed[lines[i]].usable);
                check(i == 0 || lines[i] > lines[i - 1]);
                check(seen.insert(lines[i]).second);
            }
        }
        check(seen.size() == usable);
        if (!*numbers) check(phones.size() == usable);
        auto told = parse_device_list(text, DeviceFacts{.serial_number = *numbers});
        check(to_json(told).is_object());
        if (told.state == DeviceStatus::State::Found) {
            check(phones.size() == 1 && listed[phones[0][0]].serial == told.device_id);
        } else if (told.state == DeviceStatus::State::MultipleDevices) {
            check(phones.size() > 1);
        } else {
            check(phones.empty() && told.state == status.state);
        }
    }

    const auto number = serial_number_value(tavelle::adb::AdbResult(std::string(text)));
    check(number.size() <= 91 && !fuzz::has_blank(number));
    for (char c : number) check(c > ' ' && c <= '~');
    return 0;
}
