#include "adb/server_signs.hpp"

#include <algorithm>
#include <cctype>

#include "lib/text.hpp"

namespace tavelle::adb {

namespace {

enum class Line { Started, Replaced, OutOfDate, NotFound, Waits, Other, Blank };

constexpr std::string_view kDeviceWait = "- waiting for device -";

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

// adb 29 starts its refusals with "error: ", adb 34 with "adb: " (but for get-state, reboot and
// tcpip); `pull` and `push` put "adb: error: failed to get feature set: " before them. A phone
// that went away as the server handed it the command (the link closed before the phone took the
// command's stream) is "error: closed" to both clients, "adb: error: connect failed: closed" for
// pull and push, and "adb: connect error for write: closed" for install.
constexpr std::string_view kHeads[] = {
    "adb: error: failed to get feature set: ", "adb: error: connect failed: ",
    "adb: connect error for write: ", "error: ", "adb: "};

// The heads that pull and push (and adb 29's install) print on standard output.
bool is_stdout_head(std::string_view line) {
    return line.starts_with(kHeads[0]) || line.starts_with(kHeads[1]);
}

std::string_view refusal_body(std::string_view line) {
    for (std::string_view head : kHeads) {
        if (line.starts_with(head)) return line.substr(head.size());
    }
    return {};
}

// The server's refusals to hand a command to a phone it does not have ready. Right after a server
// start a cable phone shows for a moment as offline or connecting before it is a device again;
// a phone that went away as the command was handed to it is "closed".
bool is_lost_phone(std::string_view body) {
    if (body == "no devices/emulators found" || body == "no devices found" || body == "closed" ||
        body == "device not found" || body == "device offline" ||
        body == "device offline (no transport)" || body == "device offline (transport offline)" ||
        body == "device still connecting" || body == "device still authorizing") {
        return true;
    }
    // device '127.0.0.1:40801' not found
    constexpr std::string_view kHead = "device '";
    constexpr std::string_view kTail = "' not found";
    return body.size() > kHead.size() + kTail.size() && body.starts_with(kHead) &&
           body.ends_with(kTail);
}

bool is_not_found(std::string_view line) {
    return is_lost_phone(refusal_body(line));
}

// What adb 29's install says before it asks for the phone's features.
bool is_install_note(std::string_view line) {
    return line == "Performing Push Install" || line == "Performing Streamed Install";
}

// Standard output that holds nothing from the phone: blank, or only adb's own refusal (after its
// install note) and its wait for the phone.
bool nothing_from_phone(std::string_view out, bool& not_found, bool& waits) {
    for (std::string_view raw : split_lines(out)) {
        const std::string_view line = trim(raw);
        if (line.empty() || is_install_note(line)) continue;
        if (line == kDeviceWait) {
            waits = true;
            continue;
        }
        if (!is_stdout_head(line) || !is_not_found(line)) {
            return false;
        }
        not_found = true;
    }
    return true;
}

}  // namespace

bool is_adb_refusal(std::string_view line) {
    line = trim(line);
    if (line.find('\n') != std::string_view::npos) return false;
    const std::string_view body = refusal_body(line);
    return is_lost_phone(body) || body == "device unauthorized." ||
           body.starts_with("insufficient permissions for device");
}

namespace {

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
    if (line == kDeviceWait) return Line::Waits;
    return Line::Other;
}

}  // namespace

bool holds_device_wait(std::string_view text, std::size_t fresh) {
    fresh = std::min(fresh, text.size());
    // Every line end among the fresh bytes; the line before it may begin earlier.
    for (auto lf = text.find('\n', text.size() - fresh); lf != std::string_view::npos;
         lf = text.find('\n', lf + 1)) {
        std::size_t end = lf;
        if (end > 0 && text[end - 1] == '\r') --end;
        if (end < kDeviceWait.size()) continue;
        const std::size_t start = end - kDeviceWait.size();
        if ((start == 0 || text[start - 1] == '\n') &&
            text.substr(start, kDeviceWait.size()) == kDeviceWait) {
            return true;
        }
    }
    return false;
}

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
            case Line::Waits:
                signs.waits = true;
                continue;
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
    const bool quiet_out = nothing_from_phone(out, not_found, signs.waits);
    // adb waits for a phone only when it could not hand it the command.
    signs.unknown_device = (not_found || signs.waits) && !other && quiet_out;
    return signs;
}

}  // namespace tavelle::adb
