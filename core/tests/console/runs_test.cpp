// `tavelle-cli runs`: the list, one record shown with its apps by name, and wrong calls.

#include "console/runs.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace tavelle {
namespace {

using testing::TempDir;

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

Output runs(const std::filesystem::path& folder, std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    int status = runs_command(args, folder, out, err);
    return {status, out.str(), err.str()};
}

TEST(RunsCommand, ListsReadableRecordsAndNamesTheRest) {
    TempDir dir;
    testing::write_file(dir / "20261215T192233.123Z_R1.jsonl", kRecord);
    testing::write_file(dir / "20261216T000000.000Z_R2.jsonl", "{\"record\":1,");
    auto r = runs(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("20261215T192233.123Z_R1             2026-12-15 19:22:33  SM-A505F (R1)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Ayşe Yılmaz         cancelled    1         0"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "skipped 20261216T000000.000Z_R2.jsonl: not a run record (its first line is not one)\n");

    auto j = runs(dir.path(), {"--json"});
    auto parsed = nlohmann::json::parse(j.out);
    EXPECT_EQ(parsed["records"][0]["restored"], nlohmann::json({"com.example.chat"}));
    EXPECT_EQ(parsed["records"][0]["outcome"], "cancelled");
    EXPECT_EQ(parsed["skipped"][0]["file"], "20261216T000000.000Z_R2.jsonl");
}

TEST(RunsCommand, ShowsOneRecordAsTextOrAsStored) {
    TempDir dir;
    testing::write_file(dir / "20261215T192233.123Z_R1.jsonl", kRecord + "{\"fact\":");
    auto r = runs(dir.path(), {"show", "20261215T192233.123Z_R1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Outcome    cancelled (at restore)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   +1.200s  19:22:34  [restore] com.example.chat: deneme 1/6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   +1.250s  19:22:34  fact appRestored {\"package\":\"com.example.chat\",\"verified\":true}"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "skipped 1 cut or broken line(s) of 20261215T192233.123Z_R1\n");

    auto stored = runs(dir.path(), {"show", "20261215T192233.123Z_R1", "--json"});
    EXPECT_EQ(stored.out, kRecord);

    auto missing = runs(dir.path(), {"show", "../../etc/passwd"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tavelle-cli: record ../../etc/passwd: no such record\n");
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

}  // namespace
}  // namespace tavelle
