#include "adb/properties.hpp"

#include <map>

#include "adb/server_signs.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

std::string identity_text(std::initializer_list<std::string_view> parts, IdentityForm form) {
    std::string out;
    bool first = true;
    for (auto part : parts) {
        if (part.empty()) return {};
        if (!first) out += '|';
        first = false;
        for (char c : part) {
            if (form == IdentityForm::Escaped && (c == '|' || c == '\\')) out += '\\';
            out += c;
        }
    }
    return out;
}

std::string property_value(const AdbResult& answer) {
    if (!answer) return {};
    auto value = trim(*answer);
    if (value.empty() || value.find('\n') != std::string_view::npos || is_adb_refusal(value) ||
        value.starts_with("error:")) {
        return {};
    }
    return std::string(value);
}

std::string serial_number_value(const AdbResult& answer) {
    // PROP_VALUE_MAX is 92 bytes with the terminating zero.
    constexpr std::size_t kLongest = 91;
    std::string value = property_value(answer);
    if (value.size() > kLongest || value.starts_with("adb:") || value.starts_with("[") ||
        to_lower_ascii(value) == "unknown") {
        return {};
    }
    for (char c : value) {
        if (c <= ' ' || c > '~') return {};
    }
    return value;
}

asio::awaitable<std::string> read_property(AdbRunner& runner, std::string serial,
                                           std::string name) {
    auto answer =
        co_await runner.adb_device(std::move(serial), argv("shell", "getprop", std::move(name)), 8);
    co_return property_value(answer);
}

asio::awaitable<Maker> read_maker(AdbRunner& runner, std::string serial) {
    std::map<std::string, std::string, std::less<>> values;
    for (std::string_view name : maker_properties()) {
        auto value = co_await read_property(runner, serial, std::string(name));
        values.emplace(std::string(name), std::move(value));
    }
    co_return maker_from_properties(values);
}

}  // namespace tavelle::adb
