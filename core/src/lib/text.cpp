#include "lib/text.hpp"

#include <cstdint>

namespace tavelle {

namespace {

// U+FFFD in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to how many bytes form the
// maximal invalid prefix to replace by one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // The bounds narrow only the second byte. E0 and F0 raise the lower one to refuse overlong
    // forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte (80 to BF), C0, C1 or anything from F5 up cannot begin a sequence.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // The text ends inside a sequence: a final E2 82 gives 2, so both bytes become one
            // U+FFFD.
            bad = k;
            return 0;
        }
        std::uint8_t b = byte(i + k);
        std::uint8_t min = k == 1 ? lo : 0x80;
        std::uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte is not counted, as it may begin a character itself: E2 41 gives
            // 1, and `A` is read next.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// Length of the white-space character starting at `i`, 0 if there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) -> std::uint8_t {
        // Reads past the end give 0, which matches no test below, so a character cut short is not
        // taken for a space.
        return k < s.size() ? static_cast<std::uint8_t>(s[k]) : 0;
    };
    std::uint8_t c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
    if (c == 0xE2 && b(i + 1) == 0x80 &&
        ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xA8 || b(i + 2) == 0xA9 ||
         b(i + 2) == 0xAF)) {
        return 3;
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
    return 0;
}

// Length of the white-space character that ends at `end` (exclusive), 0 if there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        // The length must match exactly, so the character found ends at `end`. For E3 80 80 the
        // tries of 1 and 2 bytes start on 80 and fail; 3 bytes match.
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = valid_sequence(bytes, i, bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            // `bad` is at least 1 whenever the length is 0, so the loop moves on.
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = valid_sequence(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    // Stops at `begin`, so text of white space alone gives an empty view.
    while (end > begin) {
        std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    // A view into the caller's text, valid only as long as that text is.
    return text.substr(begin, end - begin);
}

namespace {

bool is_bidi_control(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i + k])); };
    if (n == 1) return b(0);
    if (n == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (n == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

}  // namespace

std::string terminal_text(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        std::size_t n = valid_sequence(text, i, bad);
        if (n == 0) {
            // Each byte of an invalid sequence on its own: none of them reaches the terminal.
            for (std::size_t k = 0; k < bad; ++k) {
                auto byte = static_cast<std::uint8_t>(text[i + k]);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
            i += bad;
            continue;
        }
        const auto c = code_point(text, i, n);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside A to Z and stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

std::vector<std::string> package_lines(std::string_view output) {
    const std::string text = is_valid_utf8(output) ? std::string(output) : utf8_lossy(output);
    constexpr std::string_view kPrefix = "package:";
    std::vector<std::string> values;
    for (auto raw : split_lines(text)) {
        auto line = trim(raw);
        if (!line.starts_with(kPrefix)) continue;
        auto value = trim(line.substr(kPrefix.size()));
        if (!value.empty()) values.emplace_back(value);
    }
    return values;
}

}  // namespace tavelle
