#pragma once
// The wizard's command line and environment, read without touching the display.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/window_state.hpp"

namespace tavelle::shell {

struct LaunchOptions {
    // Serve the page from this folder instead of the built-in copy (--page-dir or
    // TAVELLE_PAGE_DIR); for working on the page without rebuilding.
    std::optional<std::filesystem::path> page_dir;
    // TAVELLE_TEST_HOOKS=1: report the page's calls, answers and events on standard output as JSON
    // lines and take calls to make from the page on standard input. For the desktop tests.
    bool test_hooks = false;
    // With test hooks only, TAVELLE_TEST_PRINT_TO=/absolute/file.pdf: the page's print requests
    // write that PDF file instead of opening the print dialog.
    std::optional<std::filesystem::path> test_print_to;
    bool help = false;
};

inline constexpr std::string_view kUsage =
    "usage: tavelle-wizard [--page-dir DIR]\n"
    "  --page-dir DIR   serve the page from DIR instead of the built-in copy\n"
    "                   (also TAVELLE_PAGE_DIR=DIR)\n";

// Reads the arguments that are left once the toolkit has taken its own.
std::expected<LaunchOptions, std::string> parse_launch_options(
    std::span<const std::string_view> args, const EnvLookup& env = process_env);

// The message for a display that cannot be opened, naming the display the program tried.
std::string display_error_message(const EnvLookup& env = process_env);

}  // namespace tavelle::shell
