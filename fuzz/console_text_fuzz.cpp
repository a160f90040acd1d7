// What the console writes of the phone's words: arbitrary bytes cut, padded and wrapped to a
// width (a phone's line, a list of records, a notice), and the page's dictionary read from
// arbitrary text and used to render it. A cut text is never wider than its width and is a prefix
// of the text; a wrapped line is wider than its width only when it is one word; wrapping loses no
// word; a dictionary read from anything renders anything without fault.
#include "console/columns.hpp"
#include "console/page_texts.hpp"
#include "fuzz_check.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    namespace console = tavelle::console;
    if (size < 1) return 0;
    const std::size_t width = data[0] % 120;
    const auto text = fuzz::text_of(data + 1, size - 1);

    const auto cut = console::fit(text, width);
    check(console::display_width(cut) <= width);
    if (console::display_width(text) <= width) {
        check(cut == text);
    } else if (width > 0) {
        const std::string_view ellipsis = "…";
        check(cut.size() >= ellipsis.size() && cut.ends_with(ellipsis));
        check(text.starts_with(std::string_view(cut).substr(0, cut.size() - ellipsis.size())));
    }
    check(console::display_width(console::pad(text, width)) == width ||
          console::display_width(text) > width);

    std::string words;
    std::string rewrapped;
    for (char c : text) {
        if (c != ' ') words += c;
    }
    for (const auto& line : console::wrap(text, width, 2)) {
        if (console::display_width(line) > width) check(line.find(' ', line.find_first_not_of(' ')) == std::string::npos);
        for (char c : line) {
            if (c != ' ') rewrapped += c;
        }
    }
    check(rewrapped == words);

    console::CoreRenderer renderer(console::read_page_renderings(text, "en"));
    (void)renderer.render(text);
    return 0;
}
