/*
 * Parses text with nlohmann::json while a callback watches the object keys, since the parser by
 * itself accepts a repeated key. A syntax error and a duplicate both end as false with a message;
 * the second overload wraps the first.
 */
#include "lib/json_strict.hpp"

#include <set>
#include <vector>

namespace tavelle {

bool parse_json_strict(std::string_view text, nlohmann::json& out, std::string& error) {
    // One set for each object still open, innermost last. In {"a":{"a":1},"a":2} the inner `a`
    // lands in a set of its own, and the last `a` is the duplicate.
    std::vector<std::set<std::string>> keys_seen;
    std::string duplicate;
    auto watch = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            keys_seen.emplace_back();
        } else if (event == E::object_end) {
            if (!keys_seen.empty()) keys_seen.pop_back();
        } else if (event == E::key && !keys_seen.empty()) {
            auto key = parsed.get<std::string>();
            if (!keys_seen.back().insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    try {
        // The two flags make syntax errors throw and comments count as errors.
        auto value = nlohmann::json::parse(text.begin(), text.end(), watch, true, false);
        if (!duplicate.empty()) {
            error = "duplicate key `" + duplicate + "`";
            return false;
        }
        // `out` changes only on success.
        out = std::move(value);
        return true;
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
}

#if defined(__cpp_lib_expected)
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
    nlohmann::json value;
    std::string error;
    if (!parse_json_strict(text, value, error)) return std::unexpected(std::move(error));
    return value;
}
#endif

}  // namespace tavelle
