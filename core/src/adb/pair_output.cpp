#include "adb/pair_output.hpp"

#include <cstdio>

#include "lib/core_texts.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {
namespace {

constexpr std::size_t kMaxGuid = 255;

bool has(std::string_view lower, std::string_view marker) {
    return lower.find(marker) != std::string_view::npos;
}

// "... [guid=adb-R58M40ABCDE-Xk3pQa]" after "successfully paired to <address> ".
std::optional<std::string> guid_after(std::string_view output, std::size_t from) {
    constexpr std::string_view kOpen = "[guid=";
    const std::size_t line_end = output.find('\n', from);
    const std::string_view line = output.substr(
        from, line_end == std::string_view::npos ? std::string_view::npos : line_end - from);
    const std::size_t open = line.find(kOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t begin = open + kOpen.size();
    const std::size_t close = line.find(']', begin);
    if (close == std::string_view::npos || close == begin || close - begin > kMaxGuid) {
        return std::nullopt;
    }
    const std::string_view guid = line.substr(begin, close - begin);
    for (char c : guid) {
        if (is_ascii_space(c) || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    return std::string(guid);
}

}  // namespace

PairAnswer read_pair_output(std::string_view output) {
    const std::string lower = to_lower_ascii(output);
    // adb's "Failed: Successfully paired but server returned unknown response=..." is a failure,
    // whatever its words.
    if (has(lower, "failed: successfully paired")) return {PairAnswer::Kind::Other, {}};
    if (const std::size_t at = lower.find("successfully paired"); at != std::string::npos) {
        return {PairAnswer::Kind::Paired, guid_after(output, at)};
    }
    if (has(lower, "wrong password or connection was dropped")) {
        return {PairAnswer::Kind::WrongCodeOrDropped, {}};
    }
    if (has(lower, "protocol fault (couldn't read status message)")) {
        return {PairAnswer::Kind::CodeOrAddressWrong, {}};
    }
    if (has(lower, "unable to start pairing client")) return {PairAnswer::Kind::NobodyWaiting, {}};
    if (has(lower, "failed to parse address for pairing") ||
        has(lower, "invalid port while parsing address")) {
        return {PairAnswer::Kind::BadAddress, {}};
    }
    return {PairAnswer::Kind::Other, {}};
}

std::optional<std::string_view> pair_failure_sentence(PairAnswer::Kind kind) {
    switch (kind) {
        case PairAnswer::Kind::WrongCodeOrDropped:
            return texts::kPairWrongCodeOrDropped;
        case PairAnswer::Kind::NobodyWaiting:
            return texts::kPairNobodyWaiting;
        case PairAnswer::Kind::CodeOrAddressWrong:
            return texts::kPairCodeOrAddressWrong;
        case PairAnswer::Kind::BadAddress:
            return texts::kPairBadAddress;
        case PairAnswer::Kind::Paired:
        case PairAnswer::Kind::Other:
            break;
    }
    return std::nullopt;
}

std::string pair_diagnostic(std::string_view address, std::string_view output) {
    std::string line = "[pair] adb pair ";
    line.append(address).append(": ");
    for (char c : trim(output)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c == '\\') {
            line += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            line += hex;
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

}  // namespace tavelle::adb
