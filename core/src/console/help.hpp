#pragma once
// `tavelle-cli --help`, `tavelle-cli help [COMMAND]`: what the program is, its commands by group
// with their arguments, and examples. One table holds every command the console offers, so the
// overview and the help of one command read the same entries.

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string_view>

namespace tavelle::console {

struct CommandHelp {
    std::string_view group;  // "phone", "apps", "setup", "runs", "session"
    std::string_view name;   // as typed: "list_apps", "runs show", "--session"
    std::string_view args;   // what follows the name, "" for none
    std::string_view what;   // one line
    std::string_view more;   // further lines for `help NAME`, "" for none
    std::string_view example;
    // Does its job only inside `tavelle-cli --session`: it reaches a run, which a one-shot call
    // would end together with its process (a one-shot start_provisioning only shows whether the
    // phone is free).
    bool session_only = false;
};

std::span<const CommandHelp> command_help();
// The entry of `name` ("runs show" or "show" after "runs"), or null.
const CommandHelp* find_command_help(std::string_view name);

// The whole overview; `where` (paths::describe) says where this wizard keeps its things. Its lines
// are wrapped at their words to `width` columns (an example's JSON is wrapped inside its quotes,
// where a line break is JSON's own white space, so it can still be pasted whole).
void print_help(std::ostream& out, std::string_view where = {}, std::size_t width = 100);
// One command's help; false (and nothing written) when there is no such command.
bool print_command_help(std::string_view name, std::ostream& out, std::size_t width = 100);
// The short usage for a wrong call, ending with where the rest is.
void print_usage(std::ostream& err);

}  // namespace tavelle::console
