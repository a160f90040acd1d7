// What the shop's database answers is outside data: rows of the wrong shape, texts too long,
// counts that are not counts and lines that are not JSON objects are skipped, never trusted.

#include "shopdb/rows.hpp"

#include <gtest/gtest.h>

#include "shopdb/shipper.hpp"

namespace tavelle::shopdb {
namespace {

Row good_row() {
    return {"20261215T192233.123Z_R1", "Masa 1", "s|m|d", "R1",       "Pixel 7", "Ayşe",
            "42",                      "2026-12-15T19:22:33.123Z", std::nullopt, "finished",
            "3",                       "0"};
}

TEST(ShopRows, ARunRowReadsOnlyInItsExactShape) {
    auto row = read_run_row(good_row());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, "20261215T192233.123Z_R1");
    EXPECT_EQ(row->computer, "Masa 1");
    EXPECT_EQ(row->customer, "Ayşe");
    EXPECT_EQ(row->ended, "");
    EXPECT_EQ(row->outcome, "finished");
    EXPECT_EQ(row->restored, 3);

    struct Case {
        const char* what;
        std::size_t field;
        Field value;
    };
    const Case bad[] = {
        {"id NULL", 0, std::nullopt},
        {"id with a slash", 0, "../../etc/passwd"},
        {"id dot-dot", 0, ".."},
        {"id with a line break", 0, "a\nb"},
        {"id too long", 0, std::string(200, 'a')},
        {"computer NULL", 1, std::nullopt},
        {"customer huge", 5, std::string(100000, 'x')},
        {"count negative", 10, "-1"},
        {"count not a number", 11, "3x"},
        {"count huge", 10, "99999999999999999999"},
        {"count empty", 11, ""},
        {"outcome NULL", 9, std::nullopt},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto r = good_row();
        r[c.field] = c.value;
        EXPECT_FALSE(read_run_row(r));
    }
    auto cut = good_row();
    cut.pop_back();
    EXPECT_FALSE(read_run_row(cut));
    auto doubled = good_row();
    doubled.push_back("0");
    EXPECT_FALSE(read_run_row(doubled));
    // An outcome this wizard does not know is not success.
    auto strange = good_row();
    strange[9] = "finished\x1b[2J";
    ASSERT_TRUE(read_run_row(strange));
    EXPECT_EQ(read_run_row(strange)->outcome, "unknown");
}

TEST(ShopRows, AStoredLineMustBeOneJsonObject) {
    EXPECT_TRUE(read_line_field(std::string(R"({"event":"x","ms":1})")));
    for (const Field& bad : {Field(std::nullopt), Field(""), Field("[1,2]"), Field("{}"),
                             Field("{\"a\":1}\n{\"b\":2}"), Field("{\"a\":1"), Field("\"text\""),
                             Field("{\"a\":1} {}"), Field(std::string(kLineMax + 1, ' '))}) {
        EXPECT_FALSE(read_line_field(bad)) << (bad ? bad->substr(0, 40) : "NULL");
    }
}

TEST(ShopRows, OnlyWholeJsonLinesAreSentAndTheirNumbersStayAsInTheFile) {
    const std::string text =
        "{\"record\":1}\n"
        "not json\n"
        "{\"event\":\"a\"}\n"
        "\n"
        "{\"event\":\"b\"}\n"
        "{\"event\":\"cut";  // still being written
    auto lines = numbered_lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, 1);
    EXPECT_EQ(lines[1].first, 3);
    EXPECT_EQ(lines[1].second, "{\"event\":\"a\"}");
    EXPECT_EQ(lines[2].first, 5);
    EXPECT_TRUE(numbered_lines("").empty());
    EXPECT_TRUE(numbered_lines("{\"a\":1}").empty());
}

TEST(ShopRows, ARecordThatIsNotOneReadsAsNoRun) {
    EXPECT_FALSE(summary_of("x", "", "Masa"));
    EXPECT_FALSE(summary_of("x", "{\"event\":\"a\"}\n", "Masa"));
    EXPECT_FALSE(summary_of("../x", "{\"record\":1,\"started\":\"s\"}\n", "Masa"));
}

}  // namespace
}  // namespace tavelle::shopdb
