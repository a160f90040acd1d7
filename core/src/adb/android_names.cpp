#include "adb/android_names.hpp"

#include <cstddef>

namespace tavelle::adb {
namespace {

constexpr std::size_t kLongestName = 255;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated parts, each a letter (or one of `extra`) followed by letters, digits, '_' or
// `extra`; at least `min_parts` of them.
bool dotted_name(std::string_view text, std::size_t min_parts, std::string_view extra) {
    if (text.empty() || text.size() > kLongestName) return false;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        auto part = text.substr(start, end - start);
        if (part.empty()) return false;
        if (!is_letter(part[0]) && extra.find(part[0]) == std::string_view::npos) return false;
        for (char c : part) {
            if (!is_letter(c) && !is_digit(c) && c != '_' &&
                extra.find(c) == std::string_view::npos) {
                return false;
            }
        }
        ++parts;
        start = end + 1;
    }
    return parts >= min_parts;
}

}  // namespace

bool is_package_name(std::string_view text) { return dotted_name(text, 2, ""); }

bool is_class_name(std::string_view text) { return dotted_name(text, 1, "_$"); }

}  // namespace tavelle::adb
