/*
 * Checks how a window's size and its maximised and fullscreen flags are kept between runs. The
 * lower layer turns a state into JSON text and back, with one entry per window name, and works out
 * the file's location from the environment. The upper layer saves to and loads from a real file in
 * a temporary folder. Damaged input runs through the tests at both layers: reading it gives an
 * error with a reason, and writing over it starts afresh.
 */
#include "shell/window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace tavelle::shell {
namespace {

using tavelle::testing::TempDir;
using tavelle::testing::write_file;
using ::testing::HasSubstr;

// A row sets either expected or error_part; with an expected state, the error text is not looked
// at.
struct ParseCase {
    std::string name;
    std::string text;
    std::optional<WindowState> expected;  // nullopt: refused
    std::string error_part;               // part of the refusal
};

class ParseWindowState : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseWindowState, AcceptsOnlyWellFormedEntries) {
    const ParseCase& c = GetParam();
    // The window name is fixed to "main", so every row that should succeed needs an entry of that
    // name.
    auto got = parse_window_state(c.text, "main");
    if (c.expected) {
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, *c.expected);
    } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_THAT(got.error(), HasSubstr(c.error_part));
    }
}

// Missing flags count as false, but a flag of the wrong type refuses the whole entry, as does a
// missing or non-integer size. 99999999999 is a whole number beyond a 32-bit int, so it must be
// refused as out of range and not cut down to some other width. The "Binary" row passes its length
// of 4 because the text starts with a zero byte; without the length the string would end up empty
// and merely repeat the "Empty" row.
const ParseCase kParseCases[] = {
    {"Full", R"({"main":{"width":1200,"height":800,"maximized":true,"fullscreen":false}})",
     WindowState{1200, 800, true, false}, ""},
    {"FlagsDefaultToFalse", R"({"main":{"width":1100,"height":750}})",
     WindowState{1100, 750, false, false}, ""},
    {"OtherWindowsAndKeysIgnored",
     R"({"other":{"width":"x"},"main":{"width":1000,"height":720,"x":5,"fullscreen":true}})",
     WindowState{1000, 720, false, true}, ""},
    {"Empty", "", std::nullopt, "not valid JSON"},
    {"Truncated", R"({"main":{"width":1200,"hei)", std::nullopt, "not valid JSON"},
    {"Binary", std::string("\x00\xff\xfe{", 4), std::nullopt, "not valid JSON"},
    {"NotAnObject", "[1000, 720]", std::nullopt, "not a JSON object"},
    {"NoEntry", R"({"settings":{}})", std::nullopt, "no entry for window \"main\""},
    {"EntryNotAnObject", R"({"main":[1000,720]})", std::nullopt, "not an object"},
    {"WidthMissing", R"({"main":{"height":720}})", std::nullopt, "\"width\" is missing"},
    {"HeightMissing", R"({"main":{"width":1000}})", std::nullopt, "\"height\" is missing"},
    {"WidthText", R"({"main":{"width":"1000","height":720}})", std::nullopt,
     "\"width\" is not a whole number"},
    {"HeightFraction", R"({"main":{"width":1000,"height":720.5}})", std::nullopt,
     "\"height\" is not a whole number"},
    {"WidthNull", R"({"main":{"width":null,"height":720}})", std::nullopt,
     "\"width\" is not a whole number"},
    {"WidthZero", R"({"main":{"width":0,"height":720}})", std::nullopt, "out of range"},
    {"HeightNegative", R"({"main":{"width":1000,"height":-5}})", std::nullopt, "out of range"},
    {"WidthHuge", R"({"main":{"width":99999999999,"height":720}})", std::nullopt, "out of range"},
    {"MaximizedText", R"({"main":{"width":1000,"height":720,"maximized":"yes"}})", std::nullopt,
     "\"maximized\" is not true or false"},
    {"FullscreenNumber", R"({"main":{"width":1000,"height":720,"fullscreen":1}})", std::nullopt,
     "\"fullscreen\" is not true or false"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseWindowState, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return info.param.name; });

TEST(SerializeWindowState, RoundTripsAndKeepsOtherWindows) {
    const WindowState state{1234, 777, true, false};
    // The third argument is the text already in the file. Entries for other windows in it must
    // survive, or saving one window would forget the rest.
    const std::string text =
        serialize_window_state(state, "main", R"({"other":{"width":1,"height":2}})");
    auto back = parse_window_state(text, "main");
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, state);
    // Read back through the parser instead of comparing text, so key order and spacing are free to
    // change.
    auto other = parse_window_state(text, "other");
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_EQ(other->width, 1);

    // A damaged old text is replaced, not merged.
    EXPECT_EQ(parse_window_state(serialize_window_state(state, "main", "{bad"), "main"), state);
}

struct PathCase {
    std::string name;
    std::map<std::string, std::string> env;
    // An empty text means that no usable location was found.
    std::string expected;
};

class WindowStatePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowStatePath, FollowsTheXdgRules) {
    const PathCase& c = GetParam();
    // It captures the row by reference, which is enough because the lookup is used only within
    // this test body.
    auto env = [&](const char* name) -> std::optional<std::string> {
        auto it = c.env.find(name);
        if (it == c.env.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(window_state_path(env).string(), c.expected);
}

// An XDG_DATA_HOME that is empty or relative is treated as unset, and the path falls back to
// .local/share under HOME. HOME must be absolute as well: with only "relative" to go on, the
// result is an empty path, not one that depends on the current folder.
const PathCase kPathCases[] = {
    {"XdgDataHome",
     {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}},
     "/data/com.tavelle.wizard/.window-state.json"},
    {"HomeFallback",
     {{"HOME", "/home/u"}},
     "/home/u/.local/share/com.tavelle.wizard/.window-state.json"},
    {"EmptyXdgDataHome",
     {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
     "/home/u/.local/share/com.tavelle.wizard/.window-state.json"},
    {"RelativeXdgDataHomeIgnored",
     {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
     "/home/u/.local/share/com.tavelle.wizard/.window-state.json"},
    {"NothingUsable", {{"HOME", "relative"}}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowStatePath, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return info.param.name; });

// Saves twice to the same file, first where nothing exists and then over the earlier state.
TEST(WindowStateFile, SaveThenLoadRoundTripsAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Neither parent folder exists yet, so the first save has to create both.
    const auto file = dir / "nested/com.tavelle.wizard/.window-state.json";
    const WindowState first{1300, 900, false, true};
    ASSERT_TRUE(save_window_state(file, "main", first).has_value());
    EXPECT_EQ(load_window_state(file, "main"), first);

    // Every field differs from the first state, so a value left over from the first save would
    // show.
    const WindowState second{1000, 720, true, false};
    ASSERT_TRUE(save_window_state(file, "main", second).has_value());
    EXPECT_EQ(load_window_state(file, "main"), second);

    // Beside the file only its lock, which holds nothing: no temporary file is left.
    std::set<std::string> left;
    // Collected into a set because directory iteration gives no fixed order.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        left.insert(entry.path().filename().string());
    }
    // The whole set is compared, so any extra file fails the test, whatever its name.
    EXPECT_EQ(left, (std::set<std::string>{".window-state.json", ".window-state.json.lock"}));
}

TEST(WindowStateFile, DamagedOrMissingFileIsAnErrorNotACrash) {
    TempDir dir;
    const auto file = dir / ".window-state.json";
    // With no file the reason is "cannot read", which keeps a first start apart from a damaged
    // file, reported as invalid JSON below.
    auto missing = load_window_state(file, "main");
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error(), HasSubstr("cannot read"));

    // Text that breaks off in the middle of a number, as a half-finished write would leave it.
    write_file(file, "{\"main\": {\"width\": 12");
    auto damaged = load_window_state(file, "main");
    ASSERT_FALSE(damaged.has_value());
    EXPECT_THAT(damaged.error(), HasSubstr("not valid JSON"));

    // Saving over a damaged file replaces it.
    ASSERT_TRUE(save_window_state(file, "main", {1100, 800, false, false}).has_value());
    // The extra parentheses keep the macro from splitting the braced state at its commas.
    EXPECT_EQ(load_window_state(file, "main"), (WindowState{1100, 800, false, false}));
}

TEST(WindowStateFile, FolderThatCannotBeCreatedIsReported) {
    TempDir dir;
    // A regular file stands where the parent folder should go. Creating the folder then fails for
    // any user, which removing write permission would not ensure for root.
    write_file(dir / "blocker", "a file where a folder should be");
    auto saved = save_window_state(dir / "blocker/.window-state.json", "main", {1000, 720});
    ASSERT_FALSE(saved.has_value());
    EXPECT_THAT(saved.error(), HasSubstr("cannot create"));
}

}  // namespace
}  // namespace tavelle::shell
