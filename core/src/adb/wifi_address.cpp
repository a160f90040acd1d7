/*
 * Picks the phone's Wi-Fi IPv4 address out of network command output, either from `inet` lines or
 * from route lines with `dev` and `src`. Both readers cut a line into words, require a numbered
 * wlan interface, check the address and return the first that passes, or nullopt. The words are
 * views into the caller's text; only the result is a copy.
 */
#include "adb/wifi_address.hpp"

#include <vector>

#include "lib/text.hpp"

namespace tavelle::adb {
namespace {

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_ascii_space(line[at])) ++at;
        std::size_t end = at;
        while (end < line.size() && !is_ascii_space(line[end])) ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// A dotted IPv4 address, four numbers of at most 255, none of them 0-padded beyond one digit.
bool is_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        int value = 0;
        // Reads up to four digits so that "1234" is refused below as too long, while `value` stays
        // far from overflowing.
        while (at + digits < text.size() && digits < 4 && text[at + digits] >= '0' &&
               text[at + digits] <= '9') {
            value = value * 10 + (text[at + digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at] == '0')) {
            return false;
        }
        at += digits;
        ++parts;
        if (parts < 4) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    return at == text.size();
}

}  // namespace

bool is_wifi_interface(std::string_view name) {
    constexpr std::string_view kHead = "wlan";
    // One to three digits must follow: "wlan0" passes, "wlan" and "wlan1000" do not.
    if (!name.starts_with(kHead) || name.size() == kHead.size() || name.size() > kHead.size() + 3) {
        return false;
    }
    for (char c : name.substr(kHead.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::string> wifi_address_from_addr(std::string_view output) {
    for (std::string_view line : split_lines(output)) {
        const auto words = words_of(line);
        if (words.size() < 3 || words[0] != "inet" || !is_wifi_interface(words.back())) continue;
        const std::string_view address = words[1].substr(0, words[1].find('/'));
        if (is_ipv4(address)) return std::string(address);
    }
    return std::nullopt;
}

std::optional<std::string> wifi_address_from_routes(std::string_view output) {
    for (std::string_view line : split_lines(output)) {
        const auto words = words_of(line);
        bool wifi = false;
        std::optional<std::string_view> source;
        // Stopping one word early keeps words[i + 1] valid; written as i + 1, the test also holds
        // for an empty line, where size() - 1 would wrap.
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "dev") wifi = is_wifi_interface(words[i + 1]);
            if (words[i] == "src" && !source) source = words[i + 1];
        }
        if (wifi && source && is_ipv4(*source)) return std::string(*source);
    }
    return std::nullopt;
}

}  // namespace tavelle::adb
