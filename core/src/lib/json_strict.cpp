#include "lib/json_strict.hpp"

#include <set>
#include <vector>

namespace tavelle {

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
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
        auto value = nlohmann::json::parse(text.begin(), text.end(), watch, true, false);
        if (!duplicate.empty()) return std::unexpected("duplicate key `" + duplicate + "`");
        return value;
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tavelle
