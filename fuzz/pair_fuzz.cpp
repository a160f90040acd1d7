// libFuzzer target for the reader of `adb pair`'s answer and its log line: arbitrary bytes as
// what adb printed. Besides the sanitizers' checks it traps when a result breaks what callers
// rely on: a GUID is 1 to 255 bytes without blanks, control characters or ']', only a pairing
// names one, and the log line is one line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adb/pair_output.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto answer = tavelle::adb::read_pair_output(output);
    if (answer.guid) {
        check(answer.kind == tavelle::adb::PairAnswer::Kind::Paired);
        check(!answer.guid->empty() && answer.guid->size() <= 255);
        for (char c : *answer.guid) {
            check(c != ']' && c != ' ' && static_cast<unsigned char>(c) >= 0x20);
        }
        check(output.find(*answer.guid) != std::string_view::npos);
    }
    const bool has_sentence = tavelle::adb::pair_failure_sentence(answer.kind).has_value();
    check(has_sentence == (answer.kind != tavelle::adb::PairAnswer::Kind::Paired &&
                           answer.kind != tavelle::adb::PairAnswer::Kind::Other));
    const auto line = tavelle::adb::pair_diagnostic("10.0.0.2:37123", output);
    check(!line.empty() && line.back() == '\n');
    check(line.find('\n') == line.size() - 1);
    check(line.find('\r') == std::string_view::npos);
    return 0;
}
