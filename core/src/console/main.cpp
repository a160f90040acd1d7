// tavelle-cli: the wizard's commands without a window, for scripts, tests and operators with many
// phones. It finds adb, config.json and the state files as the wizard does (lib/paths.hpp).
//
//   tavelle-cli <command> [json-args]   one command; its JSON result on standard output
//   tavelle-cli --session               JSON lines in, JSON lines out (answers and events)
//   tavelle-cli runs ...                the records of past runs (console/runs.hpp)
//   tavelle-cli setup ...               several phones set up at once (console/setup.hpp)
//   tavelle-cli help [command]          what all this is (console/help.hpp)

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/columns.hpp"
#include "console/console_texts.hpp"
#include "console/help.hpp"
#include "console/runs.hpp"
#include "lib/config.hpp"
#include "shopdb/settings.hpp"
#include "console/session.hpp"
#include "console/setup.hpp"
#include "record/format.hpp"
#include "app/app.hpp"
#include "lib/paths.hpp"
#include "lib/json_strict.hpp"
#include "lib/text.hpp"

namespace {

using tavelle::console::Language;

int run_one(tavelle::App& app, std::string_view command, std::string_view args_text,
            Language language) {
    nlohmann::json args = nlohmann::json::object();
    if (!args_text.empty()) {
        auto parsed = tavelle::parse_json_strict(args_text);
        if (!parsed) {
            std::cerr << say(language, tavelle::console::kArgsNotJson,
                             tavelle::terminal_text(parsed.error()))
                      << '\n';
            return 1;
        }
        args = std::move(*parsed);
    }
    std::promise<tavelle::CommandResult> answer;
    auto future = answer.get_future();
    app.call(command, args,
             [&answer](tavelle::CommandResult r) { answer.set_value(std::move(r)); });
    auto result = future.get();
    if (!result) {
        // The core's text, in the console's language; the JSON answers stay as the core gave them.
        std::cerr << tavelle::terminal_text(tavelle::console::core_text(language, result.error()))
                  << '\n';
        return 1;
    }
    // The phone's texts, escaped where they could act on a terminal (the JSON stays the same).
    std::cout << tavelle::terminal_text(
                     result->dump(-1, ' ', false, tavelle::Json::error_handler_t::replace))
              << '\n';
    return 0;
}

// A command the core answers to: one that `help` lists as a command of its own (not `runs
// show`, not a flag of the program).
bool is_core_command(std::string_view name) {
    const auto* entry = tavelle::console::find_command_help(name);
    return entry && entry->name == name && !name.starts_with("-") && name != "setup" &&
           name != "runs";
}

}  // namespace

int main(int argc, char** argv) {
    tavelle::prepare_process_environment();
    const auto language = tavelle::console::console_language();

    std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "runs") {
        // Records are files in the wizard's state folder: no App, no adb.
        auto layout = tavelle::paths::locate_this_program();
        auto folder = layout.runs_dir();
        // With the shop's database set, every computer's runs are read from it.
        auto shop = tavelle::shopdb::check_settings(tavelle::read_config(layout, false));
        if (!shop.refusal.empty()) std::cerr << "[shopdb] " << shop.refusal << '\n';
        return tavelle::runs_command(std::vector<std::string>(argv + 2, argv + argc),
                                     folder.value_or(std::filesystem::path()), std::cout, std::cerr,
                                     shop.settings, language,
                                     tavelle::console::columns_of(STDOUT_FILENO));
    }
    if (first == "setup") {
        // Each phone gets a session of its own, started from this very program.
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            std::cerr << "tavelle-cli setup: cannot find this program's own file: " << ec.message()
                      << '\n';
            return 1;
        }
        return tavelle::console::setup_command(std::vector<std::string>(argv + 2, argv + argc),
                                               exe, exe.parent_path(), std::cout, std::cerr,
                                               language);
    }
    if (first == "--help" || first == "-h" || first == "help") {
        if (argc == 2) {
            tavelle::console::print_help(
                std::cout,
                tavelle::paths::describe(tavelle::paths::locate_this_program(),
                                         tavelle::paths::process_env),
                std::min(tavelle::console::columns_of(STDOUT_FILENO),
                         tavelle::console::kDefaultColumns));
            return 0;
        }
        std::string name = argv[2];
        for (int i = 3; i < argc; ++i) name += std::string(" ") + argv[i];
        if (argc <= 4 &&
            tavelle::console::print_command_help(
                name, std::cout,
                std::min(tavelle::console::columns_of(STDOUT_FILENO),
                         tavelle::console::kDefaultColumns))) {
            return 0;
        }
        std::cerr << say(language, tavelle::console::kNoSuchCommand, tavelle::terminal_text(name))
                  << '\n';
        return 2;
    }
    if (argc < 2 || argc > 3) {
        tavelle::console::print_usage(std::cerr);
        return 2;
    }
    // A word that names no command: the short usage, before anything starts.
    if (first != "--session" && !is_core_command(first)) {
        std::cerr << say(language, tavelle::console::kUnknownCommand,
                         tavelle::terminal_text(first))
                  << '\n';
        tavelle::console::print_usage(std::cerr);
        return 2;
    }
    tavelle::App app({.layout = tavelle::paths::locate_this_program()});
    if (first == "--session") {
        if (argc != 2) {
            tavelle::console::print_usage(std::cerr);
            return 2;
        }
        tavelle::ConsoleSession session(app, std::cout);
        session.run(std::cin);
        return 0;
    }
    return run_one(app, first, argc == 3 ? argv[2] : "", language);
}
