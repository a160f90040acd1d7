/*
 * Pins down how the text helpers treat awkward input: broken UTF-8, Unicode white space, line
 * ends, package lines and terminal controls. The table tests run each row through the same checks,
 * so a new edge case is one more row. Undecodable bytes have two fates: utf8_lossy and
 * package_lines put U+FFFD in their place, while terminal_text spells out each byte.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace tavelle {
namespace {

// Bytes that validly begin a character but are cut short count as one sequence, so E2 82 gives one
// replacement. C0 can never begin a character and 80 cannot stand alone, so C0 80 gives two.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A hex escape takes in every hex digit after it, so the literal is broken between \xFF and b;
    // \x82x needs no break because x is no hex digit.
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
        // Ties the two functions together: input is valid exactly when the repair leaves it
        // unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\r\n SM-A505F \n"), "SM-A505F");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
    EXPECT_EQ(trim("\xE2\x80\xAF\xE2\x81\x9F"), "");
    EXPECT_TRUE(is_blank("\n\n"));
    EXPECT_FALSE(is_blank("\n.\n"));
}

}  // namespace
}  // namespace tavelle

namespace tavelle {
namespace {

// There is one more piece than there are \n characters, so empty text still gives one empty piece.
// A \r stays on its piece for the caller to handle.
TEST(SplitLines, KeepsEveryPieceTheLastOneToo) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"\n\n", {"", "", ""}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(PackageLines, ValuesOfPackageLinesInOrder) {
    EXPECT_EQ(package_lines("package:/data/app/x/base.apk\r\npackage:/data/app/x/split_a.apk\n"),
              (std::vector<std::string>{"/data/app/x/base.apk", "/data/app/x/split_a.apk"}));
    // Four lines give two values: the warning lacks the prefix, and the bare prefix has no value.
    EXPECT_EQ(package_lines("  package: com.a \nWARNING: linker\npackage:\npackage:com.b"),
              (std::vector<std::string>{"com.a", "com.b"}));
    EXPECT_TRUE(package_lines("").empty());
    EXPECT_TRUE(package_lines("error: device offline").empty());
    EXPECT_EQ(package_lines("package:com.\xff"), std::vector<std::string>{"com.\xEF\xBF\xBD"});
}

}  // namespace
// Phone text on a terminal: whatever could move the cursor, redraw a line or reorder the text is
// written as a visible escape; everything else stays.
TEST(TerminalText, ControlsBidiAndBadBytesBecomeVisibleEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ali@gmail.com", "ali@gmail.com"},
        {"Ayşe Yılmaz — İğdır ÇÖÜ", "Ayşe Yılmaz — İğdır ÇÖÜ"},
        {"a\x1b[2Kb", "a\\u001b[2Kb"},
        {"done\rR2: done\n", "done\\u000dR2: done\\u000a"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"tab\tbell\a", "tab\\u0009bell\\u0007"},
        {"del\x7f", "del\\u007f"},
        {"c1 \xc2\x9b" "31m \xc2\x85 \xc2\x80", "c1 \\u009b31m \\u0085 \\u0080"},
        {"\xc2\xa0nbsp stays", "\xc2\xa0nbsp stays"},
        {"rlo \xe2\x80\xae" "cod.exe", "rlo \\u202ecod.exe"},
        {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f \xe2\x80\xaa \xe2\x80\xad \xe2\x81\xa6 \xe2\x81\xa9",
         "\\u061c \\u200e \\u200f \\u202a \\u202d \\u2066 \\u2069"},
        {"\xe2\x80\xaf \xe2\x81\xaa", "\xe2\x80\xaf \xe2\x81\xaa"},  // U+202F, U+206A are not controls
        {"raw csi \x9b" "31m", "raw csi \\x9b31m"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
        {"\xed\xa0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
        {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto shown = terminal_text(c.in);
        EXPECT_EQ(shown, c.out);
        // Escapes are plain ASCII, so even FF FE comes out valid.
        EXPECT_TRUE(is_valid_utf8(shown));
        // What it writes is plain: escaping it again changes nothing.
        EXPECT_EQ(terminal_text(shown), shown);
    }
}

}  // namespace tavelle
