// config.json: where it is looked for, what counts as usable, and the launcher token.

#include "lib/config.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using testing::TempDir;
using testing::write_file;

// The executable's folder is always a/b/c, so the search may look there, then in a/b, then in a.
// An unusable file does not end the search, but a usable one does, even when it says false: false
// beside the executable hides the true one folder up. A false answer is also what the reader gives
// when it finds nothing.
TEST(ReadConfig, SearchesBesideThenOneThenTwoFoldersUp) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>>
            files;  // relative to root; exe is in a/b/c
        bool expected;
    };
    // In the second row the text beside the executable has an unquoted key and no closing brace,
    // a/b has no file, and a/config.json then supplies true.
    const Case cases[] = {
        {"beside the executable", {{"a/b/c/config.json", R"({"devScreenJump": true})"}}, true},
        {"broken beside, valid two up",
         {{"a/b/c/config.json", "{devScreenJump: true"},
          {"a/config.json", R"({"devScreenJump": true})"}},
         true},
        {"wrong type beside, valid one up",
         {{"a/b/c/config.json", R"({"devScreenJump": "yes"})"},
          {"a/b/config.json", R"({"devScreenJump": true})"}},
         true},
        {"three up is too far", {{"config.json", R"({"devScreenJump": true})"}}, false},
        {"empty object", {{"a/b/c/config.json", "{}"}}, false},
        {"not an object", {{"a/b/c/config.json", "[true]"}, {"a/b/config.json", "true"}}, false},
        {"trailing value", {{"a/b/c/config.json", R"({"devScreenJump": true} {})"}}, false},
        {"duplicate key",
         {{"a/b/c/config.json", R"({"devScreenJump": true, "devScreenJump": true})"}},
         false},
        {"invalid UTF-8",
         {{"a/b/c/config.json", "{\"x\": \"\xff\", \"devScreenJump\": true}"}},
         false},
        {"first usable wins",
         {{"a/b/c/config.json", R"({"devScreenJump": false})"},
          {"a/b/config.json", R"({"devScreenJump": true})"}},
         false},
        {"nothing anywhere", {}, false},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps the search from finding a file that an earlier row
        // wrote.
        TempDir dir;
        // The start folder has to exist also in the rows that put no file in it.
        std::filesystem::create_directories(dir / "a/b/c");
        for (const auto& [path, text] : c.files)
            write_file(dir / path, text);
        EXPECT_EQ(read_config(dir / "a/b/c").dev_screen_jump, c.expected) << c.name;
    }
}

TEST(ReadConfig, NearTheTopOfTheFileSystemAndWithoutAFolder) {
    // The parent of "/" is "/" itself, so climbing two folders from here must neither fail nor run
    // on.
    EXPECT_FALSE(read_config(std::filesystem::path("/")).dev_screen_jump);
    EXPECT_FALSE(read_config(std::nullopt).dev_screen_jump);
}

// A bad or absent token does not cost the caller the rest of the config: parsing still succeeds,
// the token is left empty and the flag turns false.
TEST(ParseConfig, LauncherTokenMustBeTwentyAsciiCharacters) {
    struct Case {
        const char* json;
        const char* token;
        bool ok;
    };
    // The ç row has 18 ASCII characters and one letter of two UTF-8 bytes, 20 bytes in all, so
    // counting bytes alone would accept it. The next row does have 20 ASCII characters, but one is
    // a line feed.
    const Case cases[] = {
        {R"({"launcherToken": "ABCDEFGHIJ0123456789"})", "ABCDEFGHIJ0123456789", true},
        {R"({"launcherToken": "ABCDEFGHIJ012345678"})", "", false},
        {R"({"launcherToken": "ABCDEFGHIJ01234567890"})", "", false},
        {R"({"launcherToken": "ABCDEFGHIJ01234567\u00e7"})", "", false},
        {R"({"launcherToken": "ABCDEFGHIJ01234567\n9"})", "", false},
        {R"({"launcherToken": 12345678901234567890})", "", false},
        {R"({})", "", false},
    };
    for (const auto& c : cases) {
        // Starting from true shows that a refusal really writes false here.
        bool ok = true;
        auto config = parse_config(c.json, &ok);
        ASSERT_TRUE(config) << c.json;
        EXPECT_EQ(config->launcher_token, c.token) << c.json;
        EXPECT_EQ(ok, c.ok) << c.json;
    }
}

TEST(GetDevFlags, AnswersFromTheConfigBesideTheExecutable) {
    TempDir dir;
    write_file(dir / "config.json",
               R"({"devScreenJump": true, "launcherToken": "ABCDEFGHIJ0123456789"})");
    App app({.exe_dir = dir.path(), .threads = 2});
    std::optional<CommandResult> r;
    app.call("get_dev_flags", nullptr, [&](CommandResult x) { r = std::move(x); });
    // The outer test says that the callback has already run, the inner one that the command
    // succeeded.
    ASSERT_TRUE(r && *r);
    // Comparing the whole text also proves that the launcher token is not handed out with the
    // flags.
    EXPECT_EQ((*r)->dump(), R"({"devScreenJump":true})");
    // Read anew on every call, never cached.
    write_file(dir / "config.json", "{}");
    // An empty object is accepted as arguments just as null was above.
    app.call("get_dev_flags", nlohmann::json::object(), [&](CommandResult x) { r = std::move(x); });
    EXPECT_EQ((*r)->dump(), R"({"devScreenJump":false})");
}

}  // namespace
}  // namespace tavelle
