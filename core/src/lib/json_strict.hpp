#pragma once
// Strict JSON reading for files and requests from outside: one value, white space around it and
// nothing else, no key given twice in any object, valid UTF-8.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavelle {

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);

}  // namespace tavelle
