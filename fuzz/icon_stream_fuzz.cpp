// The icon commands' answers: arbitrary text as a listing line's answer and as a fetch line's
// decoded stream, cut into the apps' sections by the markers the wizard chose. A cut succeeds
// only into exactly the sections asked for, and the sections framed again give the answer back
// (the stream byte for byte); Base64 decodes only what encodes back to itself.
#include <string>

#include "fuzz_check.hpp"
#include "icons/icon_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    using namespace tavelle::icons;
    if (size == 0) return 0;
    const std::size_t count = data[0] % 8;
    const auto text = fuzz::text_of(data + 1, size - 1);
    const std::string mark = "tavelle-icons:0123456789abcdef";

    if (auto sections = split_marked(text, mark, count)) {
        check(sections->size() == count);
        std::string framed;
        for (std::size_t k = 0; k < count; ++k) {
            check((*sections)[k].empty() || (*sections)[k].back() == '\n');
            framed += mark + " " + std::to_string(k) + "\n" + (*sections)[k];
        }
        framed += mark + " end\n";
        auto again = split_marked(framed, mark, count);
        check(again && *again == *sections);
    }

    if (auto sections = split_marked_bytes(text, mark, count)) {
        check(sections->size() == count);
        std::string framed;
        for (std::size_t k = 0; k < count; ++k) {
            framed += "\n" + mark + " " + std::to_string(k) + "\n" + (*sections)[k];
        }
        framed += "\n" + mark + " end\n";
        check(framed == text);
    }

    if (auto bytes = decode_base64(text)) {
        check(decode_base64(encode_base64(*bytes)) == *bytes);
        check(bytes->size() <= text.size());
    }
    return 0;
}
