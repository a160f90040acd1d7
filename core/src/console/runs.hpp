#pragma once
// `tavelle-cli runs`: the records of past provisioning runs, read from the `runs` folder.
//
//   tavelle-cli runs [--json]              newest first: time, phone, customer, outcome, apps
//                                          restored, apps missing; skipped files on stderr
//   tavelle-cli runs show ID [--json]      one run as readable text (apps by the names the run
//                                          knew), or its lines as stored
//   tavelle-cli runs --csv                 the list for a spreadsheet
//
// With the shop's database set (`shop`), both read every computer's runs from it (each with the
// computer's name); `--local` reads this computer's folder instead. A database out of reach is
// said on standard error, and the folder is read.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/columns.hpp"
#include "console/language.hpp"
#include "shopdb/settings.hpp"

namespace tavelle {

// `args` are the words after "runs". Returns the exit status. The list keeps to `width` columns
// (the terminal's) and speaks `language`; the JSON and CSV forms are the same in every language.
int runs_command(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 std::ostream& out, std::ostream& err,
                 const std::optional<shopdb::Settings>& shop = std::nullopt,
                 console::Language language = console::Language::English,
                 std::size_t width = console::kDefaultColumns);

// One CSV cell: quoted, quotes doubled, control characters escaped as the terminal's are, and a
// text a spreadsheet would take for a formula (=, +, -, @ first) made plain text with a leading '.
std::string csv_cell(std::string_view text);

}  // namespace tavelle
