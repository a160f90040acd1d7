/*
 * Checks database rows field by field into a RunRow, and turns a record file's text into the
 * summary and lines that are sent to the database. Both directions use the same caps, but
 * differently: summary_of() cuts a long text to the cap, while read_run_row() refuses the whole
 * row. The shipper compares the numbers from numbered_lines() with what is already stored, so a
 * line's number must not change between two reads. No function here keeps state between calls.
 */
#include "shopdb/rows.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/json_strict.hpp"
#include "record/reader.hpp"

namespace tavelle::shopdb {

namespace {

constexpr long kCountMax = 1'000'000;

const std::vector<std::string_view> kOutcomes = {"finished", "cancelled", "replaced",  "closed",
                                                 "timedOut", "interrupted", "makerRefused",
                                                 "lost"};

// A text field that must be there, within its cap.
std::optional<std::string> text(const Field& field, std::size_t cap) {
    if (!field || field->size() > cap) return std::nullopt;
    return *field;
}

}  // namespace

// With no slash among the allowed characters and both dot names refused, an id joined to a
// folder's path names a direct child of that folder.
bool valid_run_id(std::string_view id) {
    if (id.empty() || id.size() > kIdMax || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

std::optional<long> read_count(const Field& field) {
    // Seven digits are enough for kCountMax and keep the sum below far inside a long: "9999999" is
    // read and then refused by the limit, while "0000007" reads as 7.
    if (!field || field->empty() || field->size() > 7) return std::nullopt;
    long value = 0;
    for (char c : *field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kCountMax) return std::nullopt;
    return value;
}

std::optional<RunRow> read_run_row(const Row& row) {
    if (row.size() != 12) return std::nullopt;
    RunRow out;
    auto id = text(row[0], kIdMax);
    if (!id || !valid_run_id(*id)) return std::nullopt;
    out.id = std::move(*id);
    // In column order: texts[0] takes row[1] and texts[6] takes row[7], so a change here must go
    // together with kRunColumns.
    std::string* texts[] = {&out.computer, &out.identity, &out.serial,         &out.model,
                            &out.customer, &out.support_number, &out.started};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto value = text(row[i + 1], kTextMax);
        if (!value) return std::nullopt;
        *texts[i] = std::move(*value);
    }
    // The end is the one column that may be NULL: it then stays empty, where a NULL in any other
    // column refuses the row.
    if (row[8]) {
        auto ended = text(row[8], kTextMax);
        if (!ended) return std::nullopt;
        out.ended = std::move(*ended);
    }
    auto outcome = text(row[9], kTextMax);
    if (!outcome) return std::nullopt;
    out.outcome = std::find(kOutcomes.begin(), kOutcomes.end(), *outcome) != kOutcomes.end()
                      ? std::move(*outcome)
                      : std::string("unknown");
    auto restored = read_count(row[10]);
    auto missing = read_count(row[11]);
    if (!restored || !missing) return std::nullopt;
    out.restored = *restored;
    out.missing = *missing;
    return out;
}

std::optional<std::string> read_line_field(const Field& field) {
    if (!field || field->empty() || field->size() > kLineMax) return std::nullopt;
    if (field->find('\n') != std::string::npos) return std::nullopt;
    auto parsed = parse_json_strict(*field);
    if (!parsed || !parsed->is_object() || parsed->empty()) return std::nullopt;
    return *field;
}

std::vector<std::pair<long, std::string>> numbered_lines(std::string_view text) {
    std::vector<std::pair<long, std::string>> out;
    long number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) break;  // still being written
        // Counted before the line is judged, so a skipped line still uses up its number: of the
        // three lines {"a":1}, x and {"b":2}, the first and last come out as 1 and 3.
        ++number;
        auto line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > kLineMax || line.empty() || line.front() != '{') continue;
        if (!nlohmann::json::accept(line)) continue;
        out.emplace_back(number, std::string(line));
    }
    return out;
}

std::optional<RunRow> summary_of(std::string_view id, std::string_view text,
                                 const std::string& computer) {
    if (!valid_run_id(id)) return std::nullopt;
    auto read = record::read_record(id, text, false);
    if (!read.readable) return std::nullopt;
    const auto& s = read.summary;
    auto cap = [](const std::string& t) { return t.substr(0, kTextMax); };
    RunRow row{.id = std::string(id),
               .computer = computer,
               .identity = cap(s.identity),
               .serial = cap(s.serial),
               .model = cap(s.model),
               .customer = cap(s.customer),
               .support_number = cap(s.support_number),
               .started = cap(s.started),
               .ended = {},
               .outcome = cap(s.outcome),
               .restored = static_cast<long>(s.restored.size()),
               .missing = static_cast<long>(s.missing.size())};
    // The end line is the record's last whole line when the run ended.
    if (row.outcome != "interrupted") {
        // `whole` stops before the last line feed and `last` starts after the one before it: for
        // lines A and B followed by a cut C, `whole` is A and B, and `last` is B. Without any line
        // feed both are empty.
        auto whole = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n'));
        auto last = whole.substr(whole.rfind('\n') == std::string_view::npos ? 0 : whole.rfind('\n') + 1);
        // Exceptions are off: a line that is not JSON gives a discarded value, which fails
        // is_object() and leaves `ended` empty.
        auto parsed = nlohmann::json::parse(last, nullptr, false);
        if (parsed.is_object() && parsed.contains("end") && parsed.contains("at") &&
            parsed["at"].is_string()) {
            row.ended = cap(parsed["at"].get<std::string>());
        }
    }
    return row;
}

}  // namespace tavelle::shopdb
