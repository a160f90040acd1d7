#pragma once
// The names file in an app's backup folder ("accounts.txt"): the names of the accounts whose
// removal took the app away, kept on the phone so that a later run can still tell the person
// which accounts to sign in to again. A name is the app's own text: it may hold line breaks, a
// marker line, quotes or a megabyte. So each name is written as one escaped line that can hold
// none of them, under a header that no file of the earlier format can begin with:
//
//                                  (an empty first line)
//   tavelle-names 2
//   name Ali O%27Brien
//   name x%0AAccount {name=me, type=com.whatsapp}
//
// The earlier format, still read, held the names as they were, one a line, and never an empty
// line but a lone one for no names at all.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::accounts {

// What one names file keeps: at most kMaxNames names of at most kMaxNameBytes bytes each.
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxNames = 256;
// The lines around the names file's text when the phone prints it back (`cat` between two echoes),
// so that a cut answer is never taken for the whole file.
inline constexpr std::string_view kNamesBegin = "TAVELLE_NAMES_BEGIN";
inline constexpr std::string_view kNamesEnd = "TAVELLE_NAMES_END";

// The name's first kMaxNameBytes bytes at most, cut where a UTF-8 character begins.
std::string cut_name(std::string_view name);

// "name " and the name with every control character, DEL, '%' and the single quote written as
// %XX (capital hex digits); every other byte as it is.
std::string encode_name(std::string_view name);
// The name of one such line; nullopt for any other line (no prefix, a raw control character or
// quote, a '%' without two capital hex digits or before a byte that needs no escape).
std::optional<std::string> decode_name_line(std::string_view line);

// A names file ready to be written.
struct NameRecord {
    // The file's lines, header first; each ends in a line break in the file.
    std::vector<std::string> lines;
    // The names as the file gives them back: valid UTF-8, cut, without repeats or empty names.
    std::vector<std::string> names;
    // Distinct names past kMaxNames, left out; names that were cut.
    std::size_t left_out = 0;
    std::size_t cut = 0;
};
NameRecord make_name_record(const std::vector<std::string>& names);

// The names of the answer of the read command: the file between its first "TAVELLE_NAMES_BEGIN"
// line and its last "TAVELLE_NAMES_END" line, in either format. nullopt when the answer is not
// framed so (no file, adb's complaint, a cut answer). Within the file a line that is no name is
// skipped, a name too long is cut and names past kMaxNames are left out: one bad name never
// costs the others.
std::optional<std::vector<std::string>> parse_account_names(std::string_view answer);

}  // namespace tavelle::accounts
