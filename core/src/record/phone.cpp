#include "record/phone.hpp"

#include <vector>

#include "lib/text.hpp"

namespace tavelle::record {

std::string phone_identity(std::string_view serial_number, std::string_view model,
                           std::string_view device) {
    if (serial_number.empty() || model.empty() || device.empty()) return {};
    std::string out;
    for (auto part : {serial_number, model, device}) {
        if (!out.empty()) out += '|';
        for (char c : part) {
            if (c == '|' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

Phone phone_from_properties(std::string serial, std::string_view output) {
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start <= output.size() && values.size() < 3) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        values.emplace_back(trim(output.substr(start, end - start)));
        start = end + 1;
    }
    values.resize(3);
    // adb's own complaints are not properties.
    if (values[0].starts_with("error:")) values = {"", "", ""};
    Phone phone{.serial = std::move(serial),
                .model = values[0],
                .serial_number = values[1],
                .device = values[2]};
    phone.identity = phone_identity(phone.serial_number, phone.model, phone.device);
    return phone;
}

asio::awaitable<Phone> describe_phone(adb::AdbRunner& runner, std::string serial) {
    auto answer = co_await runner.adb_shell(
        serial, "getprop ro.product.model; getprop ro.serialno; getprop ro.product.device", 8);
    co_return phone_from_properties(std::move(serial), answer ? *answer : std::string());
}

}  // namespace tavelle::record
