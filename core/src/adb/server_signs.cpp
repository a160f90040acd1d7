#include "adb/server_signs.hpp"

#include <cctype>

#include "lib/text.hpp"

namespace tavelle::adb {

namespace {

enum class Line { Started, Replaced, OutOfDate, NotFound, Other, Blank };

// "adb server version (40) doesn't match this client (41); killing..." -> "40".
std::optional<std::string> replaced_version(std::string_view line) {
    constexpr std::string_view kHead = "adb server version (";
    constexpr std::string_view kMiddle = ") doesn't match this client (";
    if (!line.starts_with(kHead)) return std::nullopt;
    auto rest = line.substr(kHead.size());
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 10 &&
           std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        ++digits;
    }
    if (digits == 0 || !rest.substr(digits).starts_with(kMiddle)) return std::nullopt;
    return std::string(rest.substr(0, digits));
}

// The server's refusals to hand a command to a phone it does not have ready. Right after a server
// start a cable phone shows for a moment as offline or connecting before it is a device again.
bool is_not_found(std::string_view line) {
    if (line == "error: no devices/emulators found" || line == "error: no devices found" ||
        line == "error: device not found" || line == "error: device offline" ||
        line == "error: device still connecting" || line == "error: device still authorizing") {
        return true;
    }
    // error: device 'R58M40ABCDE' not found
    constexpr std::string_view kHead = "error: device '";
    constexpr std::string_view kTail = "' not found";
    return line.size() > kHead.size() + kTail.size() && line.starts_with(kHead) &&
           line.ends_with(kTail);
}

Line classify(std::string_view line, std::optional<std::string>& version) {
    if (line.empty()) return Line::Blank;
    if (line.starts_with("* daemon not running") ||
        line.starts_with("* daemon started successfully")) {
        return Line::Started;
    }
    if (auto v = replaced_version(line)) {
        version = std::move(v);
        return Line::Replaced;
    }
    if (line.starts_with("adb server is out of date")) return Line::OutOfDate;
    if (is_not_found(line)) return Line::NotFound;
    return Line::Other;
}

}  // namespace

ServerSigns read_server_signs(std::string_view out, std::string_view err) {
    ServerSigns signs;
    bool not_found = false;
    bool other = false;
    const auto lines = split_lines(err);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        std::optional<std::string> version;
        switch (classify(trim(line), version)) {
            case Line::Started:
                signs.started = true;
                continue;
            case Line::Replaced:
                signs.started = true;
                signs.other_version = std::move(version);
                continue;
            case Line::OutOfDate:
                signs.started = true;
                if (!signs.other_version) signs.other_version = std::string();
                continue;
            case Line::NotFound:
                not_found = true;
                break;
            case Line::Other:
                other = true;
                break;
            case Line::Blank:
                break;
        }
        // The line as it stood: every one but the last ended in a line break.
        signs.err.append(line);
        if (i + 1 < lines.size()) signs.err += '\n';
    }
    signs.unknown_device = not_found && !other && is_blank(out);
    return signs;
}

}  // namespace tavelle::adb
