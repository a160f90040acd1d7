#pragma once
// Text helpers for what the phone and adb print.

#include <string>
#include <string_view>

namespace tavelle {

// Decodes bytes as UTF-8, putting U+FFFD in place of each maximal invalid sequence.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);
inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

// The ASCII blanks that separate words in what adb prints: space, \t, \n, \v, \f, \r.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Lower-cases ASCII letters only; the markers adb prints are ASCII.
std::string to_lower_ascii(std::string_view text);

}  // namespace tavelle
