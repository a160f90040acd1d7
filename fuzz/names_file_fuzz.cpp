// The names file in an app's backup folder (accounts.txt), as the read command frames it:
// arbitrary text. Whatever it gives is at most kMaxNames distinct, non-empty names of valid UTF-8
// and at most kMaxNameBytes each; written again, those names come back the same; every line it
// reads as a name is that name written again.
#include "accounts/name_record.hpp"
#include "fuzz_check.hpp"
#include "lib/text.hpp"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    using namespace tavelle::accounts;
    const auto text = fuzz::text_of(data, size);
    if (auto line = decode_name_line(text)) check(encode_name(*line) == text);
    check(cut_name(text).size() <= kMaxNameBytes && text.starts_with(cut_name(text)));
    if (tavelle::is_valid_utf8(text)) check(tavelle::is_valid_utf8(cut_name(text)));

    // As the whole answer, and as the file inside the markers.
    const std::string framed = "TAVELLE_NAMES_BEGIN\n" + std::string(text) + "\nTAVELLE_NAMES_END\n";
    for (std::string_view answer : {text, std::string_view(framed)}) {
        auto names = parse_account_names(answer);
        if (!names) continue;
        check(names->size() <= kMaxNames);
        std::set<std::string> seen;
        for (const auto& name : *names) {
            check(!name.empty() && name.size() <= kMaxNameBytes && tavelle::is_valid_utf8(name));
            check(seen.insert(name).second);
        }
        auto record = make_name_record(*names);
        check(record.names == *names && record.left_out == 0 && record.cut == 0);
        std::string file = "TAVELLE_NAMES_BEGIN\n";
        for (const auto& line : record.lines) {
            check(line.find_first_of("\r\n'") == std::string::npos);
            file += line + "\n";
        }
        file += "\nTAVELLE_NAMES_END\n";
        check(parse_account_names(file) == *names);
    }
    return 0;
}
