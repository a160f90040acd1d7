#pragma once
// Text helpers for what the phone and adb print.

#include <string>
#include <string_view>
#include <vector>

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

// The package manager's answers: `pm path` and `pm list packages` print one value a line after
// "package:", e.g. "package:/data/app/~~Xy==/com.whatsapp-1/base.apk" or "package:com.whatsapp".
// The values in order, trimmed, empty ones left out; other lines are skipped. Bytes that are not
// UTF-8 are replaced first.
std::vector<std::string> package_lines(std::string_view output);

}  // namespace tavelle
