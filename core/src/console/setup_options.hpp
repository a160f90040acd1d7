#pragma once
// What `tavelle-cli setup` is told before it touches a phone: its words (which phones, which
// options file, whether to wait for the operator) and the options file, both checked whole
// before anything runs, each refusal saying what is wrong.
//
//   tavelle-cli setup (--phone SERIAL ... | --all) --options FILE [--no-wait] [--yes]

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::console {

inline constexpr std::string_view kSetupUsage =
    "usage: tavelle-cli setup (--phone SERIAL ... | --all) --options FILE [--no-wait] [--yes]\n";

struct SetupArgs {
    std::vector<std::string> phones;  // in the order named, without repeats
    bool all = false;
    std::filesystem::path options_file;
    bool no_wait = false;
    // The operator has told the customer whose data the setup will clear (the page's tick on
    // its finish screen): no question is asked before the start.
    bool yes = false;
};
std::expected<SetupArgs, std::string> parse_setup_args(const std::vector<std::string>& words);

// The options file: start_provisioning's arguments without `deviceId`. Every field must be there
// with its type; the error names the first that is not.
std::expected<nlohmann::json, std::string> parse_setup_options(std::string_view text);

}  // namespace tavelle::console
