#include "console/columns.hpp"

#include <sys/ioctl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace tavelle::console {

namespace {

constexpr std::string_view kEllipsis = "…";

// The columns one code point takes.
std::size_t width_of(UChar32 c) {
    if (c < 0) return 1;  // a byte that is not UTF-8: shown as something, one column
    const auto category = u_charType(c);
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
        category == U_FORMAT_CHAR) {
        return 0;
    }
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

// Walks `text` one code point at a time: `step(end, columns)` for each, until it says stop.
template <typename Step>
void each_char(std::string_view text, Step step) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (!step(static_cast<std::size_t>(at), width_of(c))) return;
    }
}

std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t columns = 0;
    each_char(text, [&](std::size_t, std::size_t w) {
        columns += w;
        return true;
    });
    return columns;
}

std::string fit(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    if (width == 0) return {};
    // Room for the ellipsis, which takes one column.
    std::size_t used = 0;
    std::size_t cut = 0;
    each_char(text, [&](std::size_t end, std::size_t w) {
        if (used + w > width - 1) return false;
        used += w;
        cut = end;
        return true;
    });
    return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

std::string pad(std::string_view text, std::size_t width) {
    auto out = fit(text, width);
    const auto used = display_width(out);
    if (used < width) out.append(width - used, ' ');
    return out;
}

std::vector<std::string> wrap(std::string_view line, std::size_t width, std::size_t more_indent) {
    std::vector<std::string> lines;
    if (display_width(line) <= width) {
        lines.emplace_back(line);
        return lines;
    }
    const std::size_t indent = indent_of(line);
    const std::string next_indent(indent + more_indent, ' ');
    std::string current(line.substr(0, indent));
    bool has_word = false;
    std::size_t at = indent;
    while (at < line.size()) {
        // The spaces before the next word (kept as they were, but at a break), then the word.
        const auto word_at = line.find_first_not_of(' ', at);
        if (word_at == std::string_view::npos) break;
        const auto spaces = line.substr(at, word_at - at);
        auto end = line.find(' ', word_at);
        if (end == std::string_view::npos) end = line.size();
        const auto word = line.substr(word_at, end - word_at);
        if (has_word && display_width(current) + spaces.size() + display_width(word) > width) {
            lines.push_back(std::move(current));
            current = next_indent;
            has_word = false;
        }
        if (has_word) current += spaces;
        current += word;
        has_word = true;
        at = end;
    }
    if (has_word) lines.push_back(std::move(current));
    return lines;
}

std::string wrap_text(std::string_view text, std::size_t width, std::size_t more_indent) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        for (const auto& piece : wrap(text.substr(at, end - at), width, more_indent)) {
            out += piece;
            out += '\n';
        }
        at = end + 1;
    }
    return out;
}

std::size_t columns_of(int fd) {
    std::size_t columns = 0;
    winsize size{};
    if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    } else if (const char* named = std::getenv("COLUMNS"); named && *named) {
        std::string_view text(named);
        std::size_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value <= 10000)
            columns = value;
    }
    if (columns == 0) columns = kDefaultColumns;
    return std::max(columns, kFewestColumns);
}

}  // namespace tavelle::console
