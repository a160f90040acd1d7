#pragma once
// The clearance's diagnostic lines on standard error, and the forms in which they show phone
// answers: quoted ("text" with ", \ and control characters escaped) and bracketed (["a", "b"]).

#include <string>
#include <string_view>
#include <vector>

namespace tavelle::accounts {

// "text", with \" \\ \n \r \t \0 and \u{XX} for the other control characters; everything else,
// non-ASCII letters included, as it stands.
std::string quoted_form(std::string_view text);

// ["a", "b"]: the quoted items, separated by a comma and a blank.
std::string bracketed_form(const std::vector<std::string>& items);

// Writes one finished line (ending in a line feed) to standard error in a single write.
void diagnostic(std::string_view line);

}  // namespace tavelle::accounts
