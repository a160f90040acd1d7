// The pure parts of the on-phone backup and the diagnostic forms.

#include <gtest/gtest.h>

#include "accounts/backup.hpp"
#include "accounts/diagnostics.hpp"

namespace tavelle::accounts {
namespace {

// An accepted name has at least two parts joined by dots, each starting with an ASCII letter and
// going on with ASCII letters, digits or underscores. The refused rows each break this in one way,
// among them a missing part, a leading digit, a shell character, a trailing line break and a
// letter outside ASCII.
TEST(PackageName, Syntax) {
    const std::pair<const char*, bool> cases[] = {
        {"com.whatsapp", true},
        {"com.Slack", true},
        {"com.example_app.notes2", true},
        {"a.b", true},
        {"whatsapp", false},
        {".com.whatsapp", false},
        {"com.whatsapp.", false},
        {"com..whatsapp", false},
        {"com.1whatsapp", false},
        {"_com.whatsapp", false},
        {"com/whatsapp", false},
        {"com.whats app", false},
        {"com.whats'app", false},
        {"com.whatsapp;reboot", false},
        {"com.what\"sapp", false},
        {"com.whatsapp\n", false},
        {"com.çay", false},
        {"", false},
    };
    for (const auto& [name, ok] : cases) {
        // The name is printed on failure because every row fails at this same line.
        EXPECT_EQ(is_package_name(name), ok) << name;
    }
}

TEST(BackupFolder, UnderTheBackupRoot) {
    // The name is appended to the root unchanged, so a "/" in it would alter the folder.
    // is_package_name refuses such a name in the test above.
    EXPECT_EQ(backup_folder("com.whatsapp"), "/data/local/tmp/tavelle_backup/com.whatsapp");
}

TEST(ApkPaths, BaseThenSplitsInOrderWithEitherLineEnding) {
    const std::vector<std::string> expected = {
        "/data/app/~~Xw==/com.x-Yw==/base.apk",
        "/data/app/~~Xw==/com.x-Yw==/split_config.arm64_v8a.apk",
        "/data/app/~~Xw==/com.x-Yw==/split_config.tr.apk",
    };
    std::string lf =
        "package:/data/app/~~Xw==/com.x-Yw==/base.apk\n"
        "package:/data/app/~~Xw==/com.x-Yw==/split_config.arm64_v8a.apk\n"
        "package:/data/app/~~Xw==/com.x-Yw==/split_config.tr.apk\n";
    // Varies more than the line endings: the second line has blanks before the prefix and around
    // the path, and the last line has no line break. The result must still equal the plain list.
    std::string crlf =
        "package:/data/app/~~Xw==/com.x-Yw==/base.apk\r\n"
        "  package: /data/app/~~Xw==/com.x-Yw==/split_config.arm64_v8a.apk \r\n"
        "package:/data/app/~~Xw==/com.x-Yw==/split_config.tr.apk";
    EXPECT_EQ(parse_apk_paths(lf), expected);
    EXPECT_EQ(parse_apk_paths(crlf), expected);
    EXPECT_TRUE(parse_apk_paths("").empty());
    // A prefix with no path, a blank line and a line without the prefix each add nothing.
    EXPECT_TRUE(parse_apk_paths("package:\n\nError: unknown package\n").empty());
}

TEST(ApkPaths, FileName) {
    EXPECT_EQ(apk_file_name("/data/app/x/base.apk"), "base.apk");
    EXPECT_EQ(apk_file_name("base.apk"), "base.apk");
    // Nothing follows the last slash, so the result is empty rather than the folder name "x".
    EXPECT_EQ(apk_file_name("/data/app/x/"), "");
}

TEST(AccountNames, AnEarlierRunsFileBetweenItsMarkersIsRead) {
    const std::string begin = "TAVELLE_NAMES_BEGIN\n";
    const std::string end = "\nTAVELLE_NAMES_END\n";
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"two names", begin + "ali@chat\nveli@chat\n" + end, {{"ali@chat", "veli@chat"}}},
        {"no line break at the end", begin + "ali@chat" + end, {{"ali@chat"}}},
        {"CRLF", "TAVELLE_NAMES_BEGIN\r\nali\r\n\r\nTAVELLE_NAMES_END\r\n", {{"ali"}}},
        {"an empty file", begin + end, std::vector<std::string>{}},
        {"twice the same name", begin + "a\na\n" + end, {{"a"}}},
        {"a name like the end marker",
         begin + "TAVELLE_NAMES_END\nb\n" + end,
         {{"TAVELLE_NAMES_END", "b"}}},
        {"no file: nothing at all", "", std::nullopt},
        {"adb's complaint", "error: device 'R1' not found\n", std::nullopt},
        {"cut before its end", begin + "ali@chat\n", std::nullopt},
        {"no begin", "ali\n" + end, std::nullopt},
        // One bad name costs no other: it is mended or cut, and kept.
        {"not UTF-8", begin + "a\xff\nb\n" + end, {{"a\uFFFD", "b"}}},
        {"a line too long", begin + std::string(1025, 'x') + "\nb" + end,
         {{std::string(1024, 'x'), "b"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_account_names(c.answer), c.expected) << c.name;
    }
    // Names past the most a file keeps are left out; the first ones stay.
    std::string many = begin;
    std::vector<std::string> first;
    for (int i = 0; i < 300; ++i) {
        many += "n" + std::to_string(i) + "\n";
        if (i < 256) first.push_back("n" + std::to_string(i));
    }
    EXPECT_EQ(parse_account_names(many + end), first);
}

TEST(Diagnostics, QuotedAndBracketedForms) {
    EXPECT_EQ(quoted_form(""), "\"\"");
    EXPECT_EQ(quoted_form("Success\n"), "\"Success\\n\"");
    EXPECT_EQ(quoted_form("say \"hi\"\\ \t\r\x01\x7f"),
              "\"say \\\"hi\\\"\\\\ \\t\\r\\u{1}\\u{7f}\"");
    // Letters outside ASCII pass through without escapes.
    EXPECT_EQ(quoted_form("Komut zaman aşımı (300s)"), "\"Komut zaman aşımı (300s)\"");
    // Each item is quoted as in quoted_form and joined with a comma and a space; no items leave
    // just the brackets.
    EXPECT_EQ(bracketed_form({}), "[]");
    EXPECT_EQ(bracketed_form({"/a/base.apk", "/a/split_b.apk"}),
              "[\"/a/base.apk\", \"/a/split_b.apk\"]");
}

}  // namespace
}  // namespace tavelle::accounts
