#include "console/setup_options.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "lib/json_strict.hpp"

namespace tavelle::console {

using Json = nlohmann::json;

std::expected<SetupArgs, std::string> parse_setup_args(const std::vector<std::string>& words) {
    SetupArgs args;
    bool options_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= words.size() || words[i + 1].empty()) {
                return std::unexpected(fmt::format("{} needs a value", word));
            }
            return words[++i];
        };
        if (word == "--phone") {
            auto serial = value();
            if (!serial) return std::unexpected(serial.error());
            if (std::find(args.phones.begin(), args.phones.end(), *serial) == args.phones.end()) {
                args.phones.push_back(*serial);
            }
        } else if (word == "--all") {
            args.all = true;
        } else if (word == "--options") {
            auto file = value();
            if (!file) return std::unexpected(file.error());
            args.options_file = *file;
            options_given = true;
        } else if (word == "--no-wait") {
            args.no_wait = true;
        } else if (word == "--yes") {
            args.yes = true;
        } else {
            return std::unexpected(fmt::format("unknown argument: {}", word));
        }
    }
    if (args.all && !args.phones.empty()) {
        return std::unexpected("name phones with --phone or take them all with --all, not both");
    }
    if (!args.all && args.phones.empty()) {
        return std::unexpected("no phone named: give --phone SERIAL (once per phone) or --all");
    }
    if (!options_given) return std::unexpected("--options FILE is missing");
    return args;
}

std::expected<Json, std::string> parse_setup_options(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::unexpected(fmt::format("not valid JSON: {}", parsed.error()));
    if (!parsed->is_object()) return std::unexpected("must be a JSON object");
    struct Field {
        const char* name;
        bool (Json::*is)() const noexcept;
        const char* kind;
    };
    static constexpr Field kFields[] = {
        {"selectedPackages", &Json::is_array, "a list of package names"},
        {"customerName", &Json::is_string, "a text"},
        {"serverDeviceNumber", &Json::is_string, "a text"},
        {"keepRecents", &Json::is_boolean, "true or false"},
        {"releaseNoticeDays", &Json::is_number_integer, "a whole number"},
        {"autoReleaseDays", &Json::is_number_integer, "a whole number"},
        {"uiMode", &Json::is_string, "a text"},
    };
    for (const auto& field : kFields) {
        auto it = parsed->find(field.name);
        if (it == parsed->end()) return std::unexpected(fmt::format("`{}` is missing", field.name));
        if (!((*it).*field.is)()) {
            return std::unexpected(fmt::format("`{}` must be {}", field.name, field.kind));
        }
    }
    for (const auto& package : (*parsed)["selectedPackages"]) {
        if (!package.is_string()) {
            return std::unexpected("`selectedPackages` must be a list of package names");
        }
    }
    if (parsed->contains("deviceId")) {
        return std::unexpected("`deviceId` does not belong here: name phones with --phone or --all");
    }
    return std::move(*parsed);
}


}  // namespace tavelle::console
