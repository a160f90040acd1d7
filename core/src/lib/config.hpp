#pragma once
// The optional config.json: where lib/paths.hpp says (beside a portable wizard or one or two
// folders up; an installed one's in the user's and then the system's configuration folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/paths.hpp"

namespace tavelle {

struct Config {
    // Shows the page's developer panel for jumping between screens.
    bool dev_screen_jump = false;
    // Shared with the launcher and sent with every launcher request; empty when not configured.
    // Never written to any log.
    std::string launcher_token;
};

// Parses one config.json text. nullopt when it is not a JSON object of the expected shape; a
// malformed or missing launcher token leaves the token empty and sets `token_ok` false.
std::optional<Config> parse_config(std::string_view text, bool* token_ok = nullptr);

// Reads anew on every call: the first candidate that reads and parses wins, else the defaults.
// Warns once per process on standard error when the launcher token is missing or malformed.
Config read_config(const paths::Layout& layout);

}  // namespace tavelle
