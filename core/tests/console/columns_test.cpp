// The console's widths: columns as a terminal shows them (Turkish letters one each), a text cut or
// wrapped to a width, and every line of a phone's status, the records' list and the help within
// 100 columns however long the phone's model, the customer's name or the step.
#include "console/columns.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sstream>

#include "console/help.hpp"
#include "console/phone_run.hpp"
#include "console/runs.hpp"
#include "console/setup_display.hpp"
#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle::console {
namespace {

using nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (auto line : split_lines(text)) out.emplace_back(line);
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

void expect_within(const std::string& text, std::size_t width, const std::string& what) {
    for (const auto& line : lines_of(text)) {
        EXPECT_LE(display_width(line), width) << what << ": " << line;
    }
}

TEST(ConsoleColumns, WidthsAreTheColumnsShown) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"SM-A505F", 8},
        {"Ayşe Yılmaz", 11},
        {"İĞÜŞÖÇ ığüşöç", 13},
        {"e\xcc\x81", 1},            // e and a combining acute accent
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two wide characters
        {"a\xffz", 3},              // a byte that is not UTF-8 still takes a column
        {"\xe2\x80\xa6", 1},        // the ellipsis
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << terminal_text(c.text);
}

TEST(ConsoleColumns, TextIsCutAtACharacterAndWrappedAtItsWords) {
    EXPECT_EQ(fit("Ayşe Yılmaz", 11), "Ayşe Yılmaz");
    EXPECT_EQ(fit("Ayşe Yılmaz", 6), "Ayşe …");
    EXPECT_EQ(fit("ğğğğ", 3), "ğğ…");  // never half a letter
    EXPECT_EQ(fit("abc", 0), "");
    EXPECT_EQ(pad("Ayşe", 6), "Ayşe  ");
    EXPECT_EQ(display_width(pad("ğğğğğğğğ", 5)), 5u);

    EXPECT_EQ(wrap("short", 10, 2), std::vector<std::string>{"short"});
    EXPECT_EQ(wrap("  one two three four", 12, 2),
              (std::vector<std::string>{"  one two", "    three", "    four"}));
    // The spaces that align a line stay; a word longer than the width stays whole.
    EXPECT_EQ(wrap("key      a-very-long-value tail", 12, 0),
              (std::vector<std::string>{"key", "a-very-long-value", "tail"}));
    EXPECT_EQ(wrap("key      value and more", 18, 0),
              (std::vector<std::string>{"key      value and", "more"}));
    EXPECT_EQ(wrap_text("a\n\nb c d", 3, 0), "a\n\nb c\nd\n");
    // Hostile text: huge, no spaces, control bytes, cut UTF-8.
    const std::string huge(100000, 'x');
    EXPECT_EQ(wrap(huge, 100, 2).size(), 1u);
    EXPECT_EQ(display_width(fit(huge + "\xc4", 100)), 100u);
}

TEST(ConsoleColumns, TheWidthIsTheTerminalsOrColumnsOrAHundred) {
    // Standard input of a test is no terminal: COLUMNS, else 100, never fewer than 40.
    const int not_a_terminal = -1;
    struct Case {
        const char* columns;
        std::size_t width;
    };
    for (const Case c : {Case{nullptr, 100}, Case{"132", 132}, Case{"20", 40}, Case{"x", 100},
                         Case{"", 100}, Case{"99999999999999999999", 100}}) {
        if (c.columns) ::setenv("COLUMNS", c.columns, 1);
        else ::unsetenv("COLUMNS");
        EXPECT_EQ(columns_of(not_a_terminal), c.width) << (c.columns ? c.columns : "unset");
    }
    ::unsetenv("COLUMNS");
}

// Phones whose model, serial and step are as long as they come, in both languages: every line
// fits, the serial (what the operator types) stays whole, and the model gives way first.
TEST(ConsoleColumns, APhonesLineFitsItsWidth) {
    const std::string long_step =
        R"x({"event":"account-scan-update","payload":{"phase":"waitingManual","accounts":[)x"
        R"x({"label":"ayşe.yılmaz.çiçekçi@gmail.com  (com.google.android.gms)","status":"manual"},)x"
        R"x({"label":"İsmail Öztürk  (com.samsung.android.mobileservice)","status":"manual"}]}})x";
    for (auto language : {Language::English, Language::Turkish}) {
        std::vector<PhoneRun> runs;
        runs.emplace_back("192.168.100.200:37123", "", true, language);
        runs.emplace_back("R58M123ABC", "", true, language);
        runs.emplace_back("adb-R58M123ABC-x7Yq2P._adb-tls-connect._tcp", "", true, language);
        for (auto& run : runs) {
            run.first_requests(json{{"selectedPackages", json::array()}});
            run.handle(R"({"id":2,"ok":true,"result":"Galaxy A50 Çok Uzun Model Adı SM-A505F/DS"})");
            run.handle(R"({"id":3,"ok":true,"result":{"ready":true,"willClear":[]}})");
            run.handle(R"({"id":1,"ok":true,"result":null})");
            run.handle(long_step);
        }
        for (std::size_t width : {100u, 80u, 60u, 40u}) {
            const auto layout = layout_of(runs, width);
            for (const auto& run : runs) {
                const auto line = phone_line(run, std::chrono::seconds(754), layout, language);
                SCOPED_TRACE(fmt::format("{} at {}", line, width));
                EXPECT_LE(display_width(line), width);
                EXPECT_NE(line.find("12:34"), std::string::npos);
                if (run.serial().size() <= 24) {
                    EXPECT_TRUE(line.starts_with(run.serial() + " "));
                }
            }
            if (width >= 100) { EXPECT_GT(layout.model, 0u) << width; }
            if (width <= 60) {
                EXPECT_EQ(layout.model, 0u) << "the model gives way first at " << width;
            }
        }
        // The notices and the summary wrap at their words rather than run past the edge.
        std::ostringstream summary;
        std::string why;
        for (int i = 0; i < 30; ++i) why += "müşteriye söyle, telefonu yeniden bağla; ";
        runs[1].refuse(why);
        show_summary(summary, runs, true, language, 100);
        expect_within(summary.str(), 100, "summary");
        std::ostringstream shown;
        SetupDisplay display(shown, false, 100, language);
        display.show(runs, std::chrono::seconds(5),
                     {"R1: " + std::string(40, 'y') + " " + std::string(70, 'z') + " son"});
        expect_within(shown.str(), 100, "lines");
    }
}

TEST(ConsoleColumns, TheRecordsListFitsItsWidth) {
    testing::TempDir dir;
    auto record = [&](const std::string& id, const std::string& serial, const std::string& model,
                      const std::string& customer, const std::string& end) {
        nlohmann::ordered_json header = {{"record", 1},
                                         {"wizard", "1.0.0"},
                                         {"started", "2026-12-15T19:22:33.123Z"},
                                         {"phone", {{"serial", serial}, {"model", model}}},
                                         {"options", {{"customerName", customer}}}};
        testing::write_file(dir / (id + ".jsonl"),
                            header.dump() + "\n" +
                                nlohmann::ordered_json{{"end", end}, {"ms", 1}, {"at", "x"},
                                                       {"step", "done"}, {"lastError", nullptr}}
                                    .dump() +
                                "\n");
    };
    record("20261215T192233.123Z_R58M123ABC", "R58M123ABC", "SM-A505F", "Ayşe Yılmaz", "finished");
    record("20261215T192234.000Z_192.168.100.200_37123", "192.168.100.200:37123",
           "Galaxy A50 Çok Uzun Bir Model Adı", "Şükrü Çağlayan Öztürkoğlu-İnceçiçekçi", "lost");
    for (auto language : {Language::English, Language::Turkish}) {
        for (std::size_t width : {100u}) {
            std::ostringstream out, err;
            ASSERT_EQ(runs_command({}, dir.path(), out, err, std::nullopt, language, width), 0);
            SCOPED_TRACE(out.str());
            expect_within(out.str(), width, "runs");
            // The ids, which `runs show` takes, stay whole; so do the outcomes.
            EXPECT_NE(out.str().find("20261215T192234.000Z_192.168.100.200_37123 "), std::string::npos);
            EXPECT_NE(out.str().find(language == Language::English ? " lost" : " bağlantı koptu"),
                      std::string::npos);
        }
        // Wide enough, nothing gives way.
        std::ostringstream wide, err;
        runs_command({}, dir.path(), wide, err, std::nullopt, language, 300);
        EXPECT_NE(wide.str().find("Şükrü Çağlayan Öztürkoğlu-İnceçiçekçi"), std::string::npos);
        EXPECT_NE(wide.str().find("2026-12-15 19:22:33"), std::string::npos);
    }
}

TEST(ConsoleColumns, TheHelpFitsAHundredColumns) {
    std::ostringstream all;
    print_help(all, "  config.json       /very/long/path/that/goes/on/and/on/config.json, else "
                    "/another/very/long/path/of/the/same/kind/config.json, else /config.json\n");
    expect_within(all.str(), 100, "help");
    for (const auto& c : command_help()) {
        std::ostringstream one;
        ASSERT_TRUE(print_command_help(c.name, one));
        expect_within(one.str(), 100, std::string(c.name));
    }
}

}  // namespace
}  // namespace tavelle::console
