#pragma once
// `tavelle-cli setup`: the whole setup of several phones at once, without the window. Each phone
// gets its own `tavelle-cli --session` child (its own run, its own record, its own phone lock);
// this program answers the operator pause by itself, tells the operator which phone needs what,
// shows one line per phone and ends with a summary.
//
//   tavelle-cli setup (--phone SERIAL ... | --all) --options FILE [--no-wait] [--yes]
//
// Its words and options file: setup_options.hpp. One phone's run as its session's lines tell it:
// phone_run.hpp. The sessions themselves: session_children.hpp. What it shows: setup_display.hpp.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "console/language.hpp"

namespace tavelle::console {

// Runs the command; `exe` is this program (its sessions are started from it), `dir` the folder
// whose adb, config.json and state files it uses.
int setup_command(const std::vector<std::string>& words, const std::filesystem::path& exe,
                  const std::filesystem::path& dir, std::ostream& out, std::ostream& err,
                  Language language = Language::English);

}  // namespace tavelle::console
