/*
 * Builds the Phone for one connected phone from three properties it reports and the adb serial it
 * was reached by. One path sends a single shell command and splits the output by position; the
 * other awaits one property at a time. Both make the identity through the same function, so equal
 * answers give equal text.
 */
#include "record/phone.hpp"

#include <vector>

#include "adb/properties.hpp"
#include "adb/server_signs.hpp"
#include "lib/text.hpp"

namespace tavelle::record {

std::string phone_identity(std::string_view serial_number, std::string_view model,
                           std::string_view device) {
    return adb::identity_text({serial_number, model, device}, adb::IdentityForm::Escaped);
}

Phone phone_from_properties(std::string serial, std::string_view output) {
    std::vector<std::string> values;
    for (auto line : split_lines(output)) {
        if (values.size() == 3) break;
        // Blank lines are stored too, because values go by position: "SM-A505F", "", "a50" leaves
        // the serial number empty instead of moving a50 into it.
        values.emplace_back(trim(line));
    }
    // Pads short or empty output, so that the three indexes below exist.
    values.resize(3);
    // adb's own complaints are not properties: "adb: device '127.0.0.1:40801' not found" (adb 34),
    // "error: device '127.0.0.1:40801' not found" (adb 29).
    if (values[0].starts_with("error:") || adb::is_adb_refusal(values[0])) values = {"", "", ""};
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
    // A failed command becomes empty text, which leaves only the adb serial filled in.
    co_return phone_from_properties(std::move(serial), answer ? *answer : std::string());
}

asio::awaitable<Phone> read_phone(adb::AdbRunner& runner, std::string serial) {
    Phone phone{.serial = serial};
    phone.serial_number = co_await adb::read_property(runner, serial, "ro.serialno");
    phone.model = co_await adb::read_property(runner, serial, "ro.product.model");
    phone.device = co_await adb::read_property(runner, serial, "ro.product.device");
    phone.identity = phone_identity(phone.serial_number, phone.model, phone.device);
    co_return phone;
}

}  // namespace tavelle::record
