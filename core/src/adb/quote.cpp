/*
 * Closes and reopens the quotes around each embedded quote, so it's becomes 'it'\''s' and an empty
 * value stays a word.
 */
#include "adb/quote.hpp"

namespace tavelle::adb {

std::string shell_quote(std::string_view value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '\'';
    for (char c : value) {
        if (c == '\'') {
            quoted += R"('\'')";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace tavelle::adb
