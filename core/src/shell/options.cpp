/*
 * Builds a LaunchOptions from the environment and then the argument list, or returns one sentence
 * naming the first problem met. The arguments are read last, so --page-dir replaces a folder taken
 * from TAVELLE_PAGE_DIR. The environment is reached through the EnvLookup passed in, which lets a
 * caller supply its own values.
 */
#include "shell/options.hpp"

#include <fmt/format.h>

namespace tavelle::shell {

std::expected<LaunchOptions, std::string> parse_launch_options(
    std::span<const std::string_view> args, const EnvLookup& env) {
    LaunchOptions options;
    if (auto dir = env("TAVELLE_PAGE_DIR"); dir && !dir->empty()) options.page_dir = *dir;
    if (auto hooks = env("TAVELLE_TEST_HOOKS"); hooks && *hooks == "1") options.test_hooks = true;
    // Must stay below the line that sets test_hooks. With the hooks off, a relative path here is
    // ignored rather than refused.
    if (auto file = env("TAVELLE_TEST_PRINT_TO"); options.test_hooks && file && !file->empty()) {
        const std::filesystem::path path(*file);
        // The print system takes a file: URI, which names an absolute path.
        if (!path.is_absolute())
            return std::unexpected(
                fmt::format("TAVELLE_TEST_PRINT_TO needs an absolute path, not \"{}\"", *file));
        options.test_print_to = path;
    }

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--page-dir") {
            // Checked before ++i takes the value: for the single argument "--page-dir", i + 1 is 1
            // and equals size(), so the parse fails instead of reading past the span.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return std::unexpected("--page-dir needs a folder");
            options.page_dir = std::filesystem::path(args[++i]);
        } else if (arg.starts_with("--page-dir=")) {
            const auto dir = arg.substr(std::string_view("--page-dir=").size());
            if (dir.empty()) return std::unexpected("--page-dir needs a folder");
            options.page_dir = std::filesystem::path(dir);
        } else {
            return std::unexpected(fmt::format("unknown argument \"{}\"", arg));
        }
    }
    return options;
}

std::string display_error_message(const EnvLookup& env) {
    auto describe = [&](const char* name) {
        auto value = env(name);
        if (!value || value->empty()) return fmt::format("{} is not set", name);
        return fmt::format("{}={}", name, *value);
    };
    return fmt::format("tavelle-wizard: cannot open a display ({}, {})", describe("DISPLAY"),
                       describe("WAYLAND_DISPLAY"));
}

}  // namespace tavelle::shell
