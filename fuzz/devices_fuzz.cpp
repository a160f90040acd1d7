// `adb devices -l`: arbitrary text, through the discovery's reader and the list of every phone
// (the setup console's). A phone found is one word that a usable-device line of the text begins
// with; every phone listed has a serial and a state of one word each, and the first usable one
// listed is the phone found. The same text as `ip`'s answers gives a Wi-Fi address only from a
// line that names a Wi-Fi interface, and it is a dotted address.
#include "adb/devices.hpp"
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
        check(!phone.serial.empty() && !fuzz::has_blank(phone.serial));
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
    return 0;
}
