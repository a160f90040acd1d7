/*
 * Renders text and lists as unambiguous single-line forms, and writes finished lines to standard
 * error with a copy in the run log.
 */
#include "accounts/diagnostics.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "lib/run_log.hpp"

namespace tavelle::accounts {

std::string quoted_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the `< 0x20`
        // test; as an unsigned byte it is copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string bracketed_form(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        // Quoting each item keeps a comma or quote inside it from looking like a separator.
        out += quoted_form(items[i]);
    }
    out += ']';
    return out;
}

void diagnostic(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    run_log::note("diagnostic", {{"line", std::string(line)}});
}

}  // namespace tavelle::accounts
