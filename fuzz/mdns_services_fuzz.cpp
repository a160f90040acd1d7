// `adb mdns services`: arbitrary text. An endpoint it picks is one word of the text, on a line
// that names the service type (and the instance, when asked for one).
#include <algorithm>
#include <string>

#include "adb/mdns.hpp"
#include "fuzz_check.hpp"
#include "lib/text.hpp"

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Some line of `text` holds every one of `words` (case-insensitive for the first two).
bool some_line_holds(std::string_view text, std::string_view type, std::string_view instance,
                     std::string_view endpoint) {
    for (auto line : tavelle::split_lines(text)) {
        auto low = lower(line);
        if (low.find(lower(type)) != std::string::npos &&
            low.find(lower(instance)) != std::string::npos &&
            line.find(endpoint) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const auto text = fuzz::text_of(data, size);
    constexpr std::string_view kType = "_adb-tls-connect._tcp";
    for (auto instance : {std::optional<std::string_view>(),
                          std::optional<std::string_view>("adb-R58M40ABCDE")}) {
        auto endpoint = tavelle::adb::parse_mdns_services(text, kType, instance);
        if (!endpoint) continue;
        check(!endpoint->empty() && !fuzz::has_blank(*endpoint));
        check(some_line_holds(text, kType, instance.value_or(""), *endpoint));
    }
    return 0;
}
