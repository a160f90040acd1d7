#pragma once
// How wide the console's text is on a terminal, and how it is made to fit: a line of a table or a
// phone's status cut to its width, a sentence wrapped at its words. Widths are the columns a
// terminal shows: a Turkish letter (ç, ğ, ı, İ, ö, ş, ü) is one column however many bytes it
// takes, an East Asian wide character two, a combining mark none.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::console {

// The width the console's lines keep to when nothing else says: what a terminal of today opens
// with comfortably, and what a log read in an editor or a pager shows unbroken.
inline constexpr std::size_t kDefaultColumns = 100;
// Below this a phone's line has no room for its step; a narrower terminal still gets 40.
inline constexpr std::size_t kFewestColumns = 40;

// The columns `text` (UTF-8) takes; a byte that is not UTF-8 counts as one.
std::size_t display_width(std::string_view text);

// `text` cut to at most `width` columns, ending in "…" when anything was cut.
std::string fit(std::string_view text, std::size_t width);
// `text` padded with spaces to `width` columns (cut first when it is wider).
std::string pad(std::string_view text, std::size_t width);

// One line of text wrapped at its spaces into lines of at most `width` columns. The lines after
// the first begin with the first's own indent and `more_indent` spaces more; the spaces between
// words stay as they were except at a break. A word wider than a line stays whole on its own line.
std::vector<std::string> wrap(std::string_view line, std::size_t width, std::size_t more_indent);
// Every line of `text` wrapped so; each line ends with '\n'.
std::string wrap_text(std::string_view text, std::size_t width, std::size_t more_indent);

// The width of the terminal on `fd` (the kernel's TIOCGWINSZ), else the COLUMNS variable, else
// kDefaultColumns; never fewer than kFewestColumns.
std::size_t columns_of(int fd);

}  // namespace tavelle::console
