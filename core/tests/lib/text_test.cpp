/*
 * Checks the helpers that clean text from outside: repairing invalid UTF-8, trimming white space,
 * and taking the values out of "package:" lines. The last builds on the same rules, since its
 * values come out trimmed and with bad bytes replaced.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace tavelle {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"Kurulum Sihirbazı", "Kurulum Sihirbazı"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r},      // truncated two-byte sequence
        {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
        {"\xE2\x82x", r + "x"},
        {"\xC0\x80", r + r},                  // overlong form: each byte replaced
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        // Text counts as valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\r\n SM-A505F \n"), "SM-A505F");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
    // Narrow no-break space and medium mathematical space: nothing is left.
    EXPECT_EQ(trim("\xE2\x80\xAF\xE2\x81\x9F"), "");
    EXPECT_TRUE(is_blank("\n\n"));
    EXPECT_FALSE(is_blank("\n.\n"));
}

}  // namespace
}  // namespace tavelle

namespace tavelle {
namespace {

TEST(PackageLines, ValuesOfPackageLinesInOrder) {
    EXPECT_EQ(package_lines("package:/data/app/x/base.apk\r\npackage:/data/app/x/split_a.apk\n"),
              (std::vector<std::string>{"/data/app/x/base.apk", "/data/app/x/split_a.apk"}));
    // Spaces around the value go, the warning line is skipped, and a prefix with no value adds no
    // empty entry.
    EXPECT_EQ(package_lines("  package: com.a \nWARNING: linker\npackage:\npackage:com.b"),
              (std::vector<std::string>{"com.a", "com.b"}));
    EXPECT_TRUE(package_lines("").empty());
    EXPECT_TRUE(package_lines("error: device offline").empty());
    // The stray byte becomes one replacement character and the value is kept.
    EXPECT_EQ(package_lines("package:com.\xff"), std::vector<std::string>{"com.\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace tavelle
