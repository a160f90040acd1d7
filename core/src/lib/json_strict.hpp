#pragma once
// Strict JSON reading for files and requests from outside: one value, white space around it and
// nothing else, no key given twice in any object, valid UTF-8.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#if __has_include(<expected>)
#include <expected>
#endif

namespace tavelle {

// False, with the reason in `error`, when the text is not one strict JSON value.
bool parse_json_strict(std::string_view text, nlohmann::json& out, std::string& error);

// The same as a value. (Left out where the standard library has no std::expected, as for the
// fuzz targets built with clang 14.)
#if defined(__cpp_lib_expected)
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);
#endif

}  // namespace tavelle
