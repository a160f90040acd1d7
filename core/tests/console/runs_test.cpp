// `tavelle-cli runs`: the list, one record shown with its apps by name, and wrong calls.

#include "console/runs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sstream>

#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using testing::TempDir;

// A complete run: a header line, a diagnostic, a fact and an end, one JSON object per line. The ms
// values are offsets from the start, so 1200 ms after 19:22:33.123 gives 19:22:34.323. The tests
// append a broken tail to it or compare output with it byte for byte, so changing it changes their
// expected text.
const std::string kRecord =
    R"({"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{"serial":"R1","model":"SM-A505F","identity":"R58"},"options":{"customerName":"Ayşe Yılmaz","serverDeviceNumber":"42"}})"
    "\n"
    R"({"diagnostic":"[restore] com.example.chat: deneme 1/6 -> committed=true, dogrulandi=true","ms":1200,"at":"2026-12-15T19:22:34.323Z"})"
    "\n"
    R"({"fact":"appRestored","ms":1250,"at":"2026-12-15T19:22:34.373Z","package":"com.example.chat","verified":true})"
    "\n"
    R"({"end":"cancelled","ms":2000,"at":"2026-12-15T19:22:35.123Z","step":"restore","lastError":null})"
    "\n";

struct Output {
    int status;
    std::string out;
    std::string err;
};

Output runs(const std::filesystem::path& folder, std::vector<std::string> args,
           std::size_t width = console::kDefaultColumns,
           console::Language language = console::Language::English) {
    std::ostringstream out;
    std::ostringstream err;
    int status = runs_command(args, folder, out, err, std::nullopt, language, width);
    return {status, out.str(), err.str()};
}

TEST(RunsCommand, ListsReadableRecordsAndNamesTheRest) {
    TempDir dir;
    testing::write_file(dir / "20261215T192233.123Z_R1.jsonl", kRecord);
    testing::write_file(dir / "20261216T000000.000Z_R2.jsonl", "{\"record\":1,");
    auto r = runs(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("20261215T192233.123Z_R1  2026-12-15 19:22  SM-A505F (R1)  Ayşe Yılmaz  "
                         "cancelled  1         0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "skipped 20261216T000000.000Z_R2.jsonl: not a run record (its first line is not one)\n");

    auto j = runs(dir.path(), {"--json"});
    auto parsed = nlohmann::json::parse(j.out);
    EXPECT_EQ(parsed["records"][0]["restored"], nlohmann::json({"com.example.chat"}));
    EXPECT_EQ(parsed["records"][0]["outcome"], "cancelled");
    EXPECT_EQ(parsed["skipped"][0]["file"], "20261216T000000.000Z_R2.jsonl");
}

TEST(RunsCommand, ShowsOneRecordAsTextOrAsStored) {
    TempDir dir;
    // Adds a last line that stops halfway, as when writing was interrupted.
    testing::write_file(dir / "20261215T192233.123Z_R1.jsonl", kRecord + "{\"fact\":");
    auto r = runs(dir.path(), {"show", "20261215T192233.123Z_R1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Outcome    cancelled (at restore)"), std::string::npos) << r.out;
    // The offset comes from ms, 1200 becoming +1.200s, and the clock time from the line's own
    // timestamp.
    EXPECT_NE(r.out.find("   +1.200s  19:22:34  [restore] com.example.chat: deneme 1/6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   +1.250s  19:22:34  fact appRestored {\"package\":\"com.example.chat\",\"verified\":true}"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "skipped 1 cut or broken line(s) of 20261215T192233.123Z_R1\n");

    auto stored = runs(dir.path(), {"show", "20261215T192233.123Z_R1", "--json"});
    // Only the four whole lines come back, unchanged; the cut one is left out.
    EXPECT_EQ(stored.out, kRecord);

    // A name that climbs out of the folder gets the same answer as any unknown record.
    auto missing = runs(dir.path(), {"show", "../../etc/passwd"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tavelle-cli: record ../../etc/passwd: no such record\n");
}

TEST(RunsCommand, APhoneThatWasNotLockedDownIsNeverShownAsFinished) {
    TempDir dir;
    const std::string header =
        R"({"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{"serial":"R1","model":"SM-A505F"},"options":{"customerName":"Ayşe"}})";
    testing::write_file(
        dir / "20261215T192233.123Z_R1.jsonl",
        header + "\n" +
            R"({"event":"provisioning-done","ms":1,"at":"2026-12-15T19:22:34.000Z","payload":{"restoreNotes":[],"missingPackages":[],"lockdown":{"complete":false,"missing":["accessibilityService","batteryExemption"],"advice":[{"code":"accessibilityService","message":"Anahtarı aç.\u001b[2J"},{"code":"batteryExemption","message":"Pil."}]}}})" +
            "\n" + R"({"end":"closed","ms":2,"at":"2026-12-15T19:22:35.000Z","step":"done","lastError":null})" + "\n");
    auto r = runs(dir.path(), {"show", "20261215T192233.123Z_R1"});
    EXPECT_NE(r.out.find("Lockdown   NOT complete, missing: accessibilityService, batteryExemption\n"
                         "  accessibilityService: Anahtarı aç.\\u001b[2J\n"
                         "  batteryExemption: Pil.\n"),
              std::string::npos)
        << r.out;
    auto list = runs(dir.path(), {});
    EXPECT_NE(list.out.find("incomplete"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("finished"), std::string::npos) << list.out;
    auto j = nlohmann::json::parse(runs(dir.path(), {"--json"}).out);
    EXPECT_EQ(j["records"][0]["lockdown"]["complete"], false);
    EXPECT_EQ(j["records"][0]["lockdown"]["missing"].size(), 2u);

    testing::write_file(
        dir / "20261215T192233.123Z_R1.jsonl",
        header + "\n" +
            R"({"event":"provisioning-done","ms":1,"at":"x","payload":{"restoreNotes":[],"missingPackages":[],"lockdown":{"complete":true,"missing":[],"advice":[]}}})" +
            "\n" + R"({"end":"finished","ms":2,"at":"x","step":"done","lastError":null})" + "\n");
    EXPECT_NE(runs(dir.path(), {"show", "20261215T192233.123Z_R1"}).out.find("Lockdown   complete\n"),
              std::string::npos);
}

TEST(RunsCommand, ShowNamesAppsAsTheRunKnewThem) {
    TempDir dir;
    const std::string header =
        R"({"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{"serial":"R1","model":"M","identity":""},"options":{"selectedPackages":["com.whatsapp","com.example.chat","com.example.gone"],"customerName":"A","serverDeviceNumber":"42"})";
    const std::string rest =
        "\n"
        R"({"fact":"appRestored","ms":1,"at":"x","package":"com.example.chat","verified":true})"
        "\n"
        R"({"event":"provisioning-done","ms":2,"at":"x","payload":{"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat","veli@chat"]}],"missingPackages":["com.example.gone"]}})"
        "\n";
    struct Case {
        const char* name;
        std::string labels;  // the first line's appLabels, as written
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"labels kept",
         R"(,"appLabels":{"com.whatsapp":"WhatsApp","com.example.chat":"Sohbet <b>"}})",
         {"Apps       WhatsApp (com.whatsapp), Sohbet <b> (com.example.chat), com.example.gone\n",
          "Restored   Sohbet <b> (com.example.chat)\n", "Missing    com.example.gone\n",
          "Sign in    Sohbet <b> (com.example.chat): ali@chat, veli@chat\n"}},
        {"an older record without labels", "}",
         {"Apps       com.whatsapp, com.example.chat, com.example.gone\n",
          "Restored   com.example.chat\n", "Sign in    com.example.chat: ali@chat, veli@chat\n"}},
        {"labels of the wrong shape",
         R"(,"appLabels":{"com.whatsapp":7,"com.example.chat":""}})",
         {"Apps       com.whatsapp, com.example.chat, com.example.gone\n"}},
        {"labels that are no object", R"(,"appLabels":["WhatsApp"]})",
         {"Apps       com.whatsapp, com.example.chat, com.example.gone\n"}},
    };
    for (const auto& c : cases) {
        testing::write_file(dir / "20261215T192233.123Z_R1.jsonl", header + c.labels + rest);
        auto r = runs(dir.path(), {"show", "20261215T192233.123Z_R1"});
        EXPECT_EQ(r.status, 0) << c.name;
        for (const auto& line : c.shown) EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ":\n" << r.out;
    }
    auto listed = nlohmann::json::parse(runs(dir.path(), {"--json"}).out);
    EXPECT_EQ(listed["records"][0]["appLabels"], nlohmann::json::object()) << "the last case's labels were no object";
}

TEST(RunsCommand, BadUsageIsRefused) {
    TempDir dir;
    testing::write_file(dir / "20261215T192233.123Z_R1.jsonl", kRecord);
    // The sheet is printed by the window; the console offers no command that cannot do its job.
    for (auto args : std::vector<std::vector<std::string>>{
             {"show"}, {"frobnicate"}, {"sheet", "x"},
             {"sheet", "20261215T192233.123Z_R1", "--pdf", (dir / "s.pdf").string()}}) {
        auto r = runs(dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("usage: tavelle-cli runs")) << r.err;
        EXPECT_EQ(r.err.find("sheet"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "s.pdf"));
}

// A record holds the phone's words as the phone wrote them (names, models, error texts, adb's
// diagnostics) and a file name may hold any byte: none of it acts on the terminal, in the list,
// in one record shown, or in the JSON forms (which stay the same JSON).
TEST(RunsCommand, RecordTextNeverDrivesTheTerminal) {
    TempDir dir;
    nlohmann::ordered_json header = {
        {"record", 1}, {"wizard", "1.0.0\x1b[2J"}, {"started", "2026-12-15T19:22:33.123Z"},
        {"phone", {{"serial", "R1\r\x1b[1A"}, {"model", "SM\xc2\x9b" "31m"}, {"identity", "\xe2\x80\xaeR58"}}},
        {"options", {{"customerName", "Ay\x1b]0;owned\x07\xc5\x9f" "e"}, {"serverDeviceNumber", "4\xe2\x81\xa6" "2"}}}};
    nlohmann::ordered_json diagnostic = {{"diagnostic", "[restore] a\r\x1b[2KR2: done\nforged"}, {"ms", 5}, {"at", "x"}};
    nlohmann::ordered_json error = {{"event", "device-owner-error"}, {"ms", 6}, {"at", "x"},
                                    {"payload", {{"message", "Kurulum\ntamamlanamad\xc4\xb1\x7f"}}}};
    nlohmann::ordered_json end = {{"end", "cancelled\x1b[0m"}, {"ms", 7}, {"at", "x"}, {"step", "restore\xe2\x80\x8f"}, {"lastError", "x\x1b[31m"}};
    std::string text;
    for (const auto& line : {header, diagnostic, error, end}) text += line.dump() + "\n";
    // A file name with a raw CSI byte, as a hand-copied record might have.
    const std::string id = "20261215T192233.123Z_R\x9b" "1";
    testing::write_file(dir / (id + ".jsonl"), text);
    testing::write_file(dir / "20261216T000000.000Z_\x1b[2J.jsonl", "{\"record\":1,");

    const std::vector<std::vector<std::string>> commands = {
        {}, {"--json"}, {"show", id}, {"show", id, "--json"}, {"show", "\x1b[2Jnope"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(terminal_text(fmt::format("runs {}", fmt::join(args, " "))));
        auto r = runs(dir.path(), args);
        EXPECT_EQ(testing::foreign_terminal_controls(r.out), "") << terminal_text(r.out);
        EXPECT_EQ(testing::foreign_terminal_controls(r.err), "") << terminal_text(r.err);
    }
    // Wide enough that nothing is cut (cutting has its own test).
    auto listed = runs(dir.path(), {}, 300);
    EXPECT_NE(listed.out.find("20261215T192233.123Z_R\\x9b1"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Ay\\u001b]0;owned\\u0007şe"), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("20261216T000000.000Z_\\u001b[2J.jsonl"), std::string::npos) << listed.err;
    auto shown = runs(dir.path(), {"show", id});
    EXPECT_NE(shown.out.find("[restore] a\\u000d\\u001b[2KR2: done\\u000aforged"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Kurulum\\ntamamlanamadı\\u007f"), std::string::npos) << shown.out;
    // The JSON forms are the same JSON as stored.
    auto stored = runs(dir.path(), {"show", id, "--json"});
    std::istringstream lines(stored.out);
    std::vector<nlohmann::json> back;
    for (std::string line; std::getline(lines, line);) back.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0], nlohmann::json::parse(header.dump()));
    EXPECT_EQ(back[1]["diagnostic"], diagnostic["diagnostic"]);
    auto as_json = nlohmann::json::parse(runs(dir.path(), {"--json"}).out);
    EXPECT_EQ(as_json["records"][0]["customer"], header["options"]["customerName"]);

    // A first line edited by hand, with keys of other types, is shown as far as it can be.
    testing::write_file(dir / "20261217T000000.000Z_R3.jsonl",
                        R"({"record":1,"wizard":5,"phone":{"serial":"R3","identity":7},"options":[1]})" "\n");
    auto odd = runs(dir.path(), {"show", "20261217T000000.000Z_R3"});
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_NE(odd.out.find("(wizard ?)"), std::string::npos) << odd.out;
}

}  // namespace
}  // namespace tavelle
