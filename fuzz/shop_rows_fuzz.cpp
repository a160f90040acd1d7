// Feeds arbitrary rows to the readers of what the shop's database answers (a run's row, one
// stored line) and arbitrary text to the reader of a record's lines to send, and checks that
// what they keep is what a row or a line may hold.
//
// The input is one row: its fields separated by 0x1F; a field that is a lone 0x1E stands for NULL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shopdb/rows.hpp"

namespace {

tavelle::shopdb::Row split(std::string_view text) {
    tavelle::shopdb::Row row;
    std::size_t at = 0;
    for (;;) {
        auto end = text.find('\x1f', at);
        auto field = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (field == "\x1e") {
            row.emplace_back(std::nullopt);
        } else {
            row.emplace_back(std::string(field));
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelle::shopdb;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto row = split(text);
    if (auto run = read_run_row(row)) {
        if (!valid_run_id(run->id)) __builtin_trap();
        for (const auto* t : {&run->computer, &run->customer, &run->model, &run->outcome}) {
            if (t->size() > kTextMax) __builtin_trap();
        }
        if (run->restored < 0 || run->missing < 0) __builtin_trap();
    }
    for (const auto& field : row) {
        if (auto line = read_line_field(field)) {
            if (line->empty() || line->find('\n') != std::string::npos || line->front() != '{') {
                __builtin_trap();
            }
        }
        if (auto count = read_count(field); count && (*count < 0 || *count > 1'000'000)) {
            __builtin_trap();
        }
    }
    long last = 0;
    for (const auto& [number, line] : numbered_lines(text)) {
        if (number <= last || line.empty() || line.find('\n') != std::string::npos) __builtin_trap();
        last = number;
    }
    if (auto run = summary_of("fuzz", text, "Masa")) {
        if (run->id != "fuzz" || run->computer != "Masa" || run->customer.size() > kTextMax) {
            __builtin_trap();
        }
    }
    return 0;
}
