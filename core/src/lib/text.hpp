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
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// `text` without its ASCII blanks at both ends (a CRLF's '\r' included).
inline std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// Text that came from a phone (or from a record of one), made safe to write to a terminal: every
// character that could move the cursor, redraw a line or reorder what is shown is written as a
// visible escape instead. U+0000–U+001F, U+007F–U+009F and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A–U+202E, U+2066–U+2069) become "\u001b", "\u009b", "\u202e" …; a byte
// that is not part of valid UTF-8 becomes "\x9b" (a raw 0x9B opens a control sequence on 8-bit
// terminals). Everything else, Turkish letters included, stays as it is. In JSON text the
// result is the same JSON: a character escaped inside a string is that string's own escape, and
// no such character stands outside one.
std::string terminal_text(std::string_view text);

// Lower-cases ASCII letters only; the markers adb prints are ASCII.
std::string to_lower_ascii(std::string_view text);

// The lines of `text`, split at each '\n', without the '\n'. Every piece is kept, so "a\nb"
// and "a\nb\n" differ: the second ends with an empty line, and "" is one empty line. A '\r'
// before the '\n' stays on its line; callers that read phone output trim the line anyway.
// The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The package manager's answers: `pm path` and `pm list packages` print one value a line after
// "package:", e.g. "package:/data/app/~~Xy==/com.whatsapp-1/base.apk" or "package:com.whatsapp".
// The values in order, trimmed, empty ones left out; other lines are skipped. Bytes that are not
// UTF-8 are replaced first.
std::vector<std::string> package_lines(std::string_view output);

}  // namespace tavelle
