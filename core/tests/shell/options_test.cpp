/*
 * Checks how launch options are read from arguments and environment, and how the message about a
 * display that cannot be opened is worded. The environment is a map wrapped in a lookup function,
 * so a case needs no change to the process's real variables. Each row of one table becomes a test
 * of its own, and a single body checks them all: a row with an error text expects a refusal
 * containing it, any other row expects the parsed fields to match.
 */
#include "shell/options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelle::shell {
namespace {

using ::testing::HasSubstr;

EnvLookup fake_env(std::map<std::string, std::string> values) {
    // The lookup owns its map, so it stays valid after the caller's argument is gone.
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        // A variable that is absent gives nullopt, while one set to "" gives an empty string;
        // EmptyEnvironmentIgnored depends on that difference.
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

struct OptionCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold no spaces or
    // punctuation.
    std::string name;
    std::vector<std::string_view> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> page_dir;
    bool test_hooks = false;
    std::string error_part;  // non-empty: refused
    // Last and with a default, so that rows which expect no print file can leave it out.
    std::optional<std::string> print_to = std::nullopt;
};

class ParseLaunchOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseLaunchOptions, ReadsFlagsAndEnvironment) {
    const OptionCase& c = GetParam();
    auto got = parse_launch_options(c.args, fake_env(c.env));
    // A refused row stops here; its other expected values are not looked at.
    if (!c.error_part.empty()) {
        ASSERT_FALSE(got.has_value());
        EXPECT_THAT(got.error(), HasSubstr(c.error_part));
        return;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // The path is turned into text inside the optional, so "not set" stays different from an empty
    // path.
    EXPECT_EQ(got->page_dir ? std::optional(got->page_dir->string()) : std::nullopt, c.page_dir);
    EXPECT_EQ(got->test_hooks, c.test_hooks);
    EXPECT_EQ(got->test_print_to ? std::optional(got->test_print_to->string()) : std::nullopt,
              c.print_to);
}

// Rows are filled by position: name, arguments, environment, then the expected folder, hooks,
// error text and print file. FlagBeatsEnvironment, for one, sets both sources and expects "/flag".
const OptionCase kOptionCases[] = {
    {"Nothing", {}, {}, std::nullopt, false, ""},
    {"FlagWithSeparateValue", {"--page-dir", "/src"}, {}, "/src", false, ""},
    {"FlagWithEquals", {"--page-dir=/src"}, {}, "/src", false, ""},
    {"Environment", {}, {{"TAVELLE_PAGE_DIR", "/env/src"}}, "/env/src", false, ""},
    {"FlagBeatsEnvironment",
     {"--page-dir", "/flag"},
     {{"TAVELLE_PAGE_DIR", "/env"}},
     "/flag",
     false,
     ""},
    {"EmptyEnvironmentIgnored", {}, {{"TAVELLE_PAGE_DIR", ""}}, std::nullopt, false, ""},
    {"TestHooksOn", {}, {{"TAVELLE_TEST_HOOKS", "1"}}, std::nullopt, true, ""},
    {"TestHooksOnlyForOne", {}, {{"TAVELLE_TEST_HOOKS", "yes"}}, std::nullopt, false, ""},
    {"PrintToFileWithTestHooks",
     {},
     {{"TAVELLE_TEST_HOOKS", "1"}, {"TAVELLE_TEST_PRINT_TO", "/tmp/sheet.pdf"}},
     std::nullopt,
     true,
     "",
     "/tmp/sheet.pdf"},
    // Never without the test hooks: a stray variable must not stop the print dialog.
    {"PrintToFileIgnoredWithoutTestHooks",
     {},
     {{"TAVELLE_TEST_PRINT_TO", "/tmp/sheet.pdf"}},
     std::nullopt,
     false,
     ""},
    {"PrintToFileNeedsAnAbsolutePath",
     {},
     {{"TAVELLE_TEST_HOOKS", "1"}, {"TAVELLE_TEST_PRINT_TO", "sheet.pdf"}},
     std::nullopt,
     true,
     "TAVELLE_TEST_PRINT_TO needs an absolute path"},
    {"FlagWithoutValue", {"--page-dir"}, {}, std::nullopt, false, "needs a folder"},
    {"FlagWithEmptyEquals", {"--page-dir="}, {}, std::nullopt, false, "needs a folder"},
    {"UnknownArgument", {"--fast"}, {}, std::nullopt, false, "unknown argument \"--fast\""},
};

// Names each test after its row instead of its index, as in
// Cases/ParseLaunchOptions.ReadsFlagsAndEnvironment/FlagWithEquals.
INSTANTIATE_TEST_SUITE_P(Cases, ParseLaunchOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return info.param.name; });

// Both variables are named whether set or not, so the message tells a missing display setting from
// a wrong one.
TEST(DisplayErrorMessage, NamesTheDisplaysTried) {
    EXPECT_EQ(display_error_message(fake_env({})),
              "tavelle-wizard: cannot open a display (DISPLAY is not set, WAYLAND_DISPLAY is not "
              "set)");
    EXPECT_EQ(
        display_error_message(fake_env({{"DISPLAY", ":42"}, {"WAYLAND_DISPLAY", "wayland-1"}})),
        "tavelle-wizard: cannot open a display (DISPLAY=:42, WAYLAND_DISPLAY=wayland-1)");
}

}  // namespace
}  // namespace tavelle::shell
