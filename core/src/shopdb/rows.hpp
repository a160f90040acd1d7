#pragma once
// What the shop's database answers, read as outside data: another computer's wizard (of any
// version), a hand-made row or a damaged table may hold anything. Each row has a strict shape
// (the number of fields, which may be NULL), each text a length cap; a row that does not fit is
// skipped, never trusted, and an outcome this wizard does not know reads "unknown".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelle::shopdb {

// A result's rows as texts (SQL NULL is nullopt).
using Field = std::optional<std::string>;
using Row = std::vector<Field>;
using Rows = std::vector<Row>;

// One run as the `runs` table holds it.
struct RunRow {
    std::string id;  // the record file's name without its extension, as in the runs folder
    std::string computer;
    std::string identity;
    std::string serial;
    std::string model;
    std::string customer;
    std::string support_number;
    std::string started;  // "2026-12-15T19:22:33.123Z"
    std::string ended;    // empty while the run goes on (or was cut off)
    std::string outcome;
    long restored = 0;
    long missing = 0;
};

// The columns read_run_row() expects, in this order.
inline constexpr std::string_view kRunColumns =
    "id, computer, identity, serial, model, customer, support_number, started, ended, outcome, "
    "restored, missing";

inline constexpr std::size_t kIdMax = 128;
inline constexpr std::size_t kTextMax = 512;
// A record line is at most this long (a diagnostic with a phone's long output fits).
inline constexpr std::size_t kLineMax = 1 << 20;

// Whether `id` may name a run: 1 to kIdMax of letters, digits, '.', '-', '_'; never "." or "..".
bool valid_run_id(std::string_view id);

std::optional<RunRow> read_run_row(const Row& row);

// One stored record line: a JSON object of at most kLineMax bytes.
std::optional<std::string> read_line_field(const Field& field);

// A count as the server writes an integer: decimal digits only, 0 … 1,000,000.
std::optional<long> read_count(const Field& field);

// The run's summary as the `runs` table keeps it, read from a record's text.
std::optional<RunRow> summary_of(std::string_view id, std::string_view text,
                                 const std::string& computer);
// A record's whole lines, numbered from 1 as they stand in the file; a cut last line (no line
// feed yet) is not among them, and lines that are not JSON objects are left out (their numbers
// stay unused).
std::vector<std::pair<long, std::string>> numbered_lines(std::string_view text);

}  // namespace tavelle::shopdb
