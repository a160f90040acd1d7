// The run's record as the recorder writes it: first line, lines as things happen, the end, and a
// run that goes on when no record can be kept.

#include "record/recorder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "record/format.hpp"
#include "record/reader.hpp"
#include "support/test_support.hpp"

namespace tavelle::record {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::TempDir;

// Built afresh on each call, so a test can pass it to begin() and later compare the header with an
// equal value.
ordered_json options() {
    return {{"selectedPackages", {"com.example.keep"}}, {"customerName", "Ayşe Yılmaz"},
            {"serverDeviceNumber", "42"}, {"keepRecents", false}, {"releaseNoticeDays", 3},
            {"autoReleaseDays", 7}, {"uiMode", "simple"}};
}

// Tests call the recorder directly and then read back the files it wrote. The runs folder is not
// made here, so a test can check that it is still absent or put a file in its place.
class RecorderTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Declared before the recorder, which is given a reference to it, so it is destroyed after the
    // recorder.
    Events events;
    // What was announced on `events`, as "name payload". The tests' own recorder->event() calls do
    // not pass through there, so an entry here comes from the recorder itself.
    std::vector<std::string> seen;
    std::unique_ptr<Recorder> recorder;

    void SetUp() override {
        events.listen([this](std::string_view name, const ordered_json& payload) {
            seen.push_back(std::string(name) + " " + payload.dump());
        });
        recorder = std::make_unique<Recorder>(dir / "runs", events, "1.0.0");
    }

    // With the error code, a missing folder gives an empty list instead of an exception. The sort
    // is needed because a directory is read in no fixed order.
    std::vector<fs::path> files() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "runs", ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // parse() throws on a malformed line, so a test that reads a file this way also checks that
    // each line is whole JSON.
    std::vector<ordered_json> lines(const fs::path& path) {
        std::vector<ordered_json> out;
        std::istringstream in(testing::read_file(path));
        for (std::string line; std::getline(in, line);) out.push_back(ordered_json::parse(line));
        return out;
    }
    // "kind value" for each line after the first.
    std::vector<std::string> kinds(const fs::path& path) {
        std::vector<std::string> out;
        auto all = lines(path);
        for (std::size_t i = 1; i < all.size(); ++i) {
            // This needs ordered_json, which keeps the keys as written: the first one names the
            // kind of line. Plain json sorts its keys, and begin() would give "at".
            auto first = all[i].begin();
            out.push_back(first.key() + " " + first->get<std::string>());
        }
        return out;
    }
};

TEST_F(RecorderTest, WritesTheFirstLineThenWhatHappenedInOrderThenTheEnd) {
    auto run = recorder->begin("R1", options());
    // Before the phone is described, lines wait in memory.
    recorder->event("account-scan-update", {{"phase", "scanning"}});
    recorder->fact("diagnostic", {{"line", "[cleanup] x: güvenlik-ağı yedeği alındı.\n"}});
    EXPECT_TRUE(files().empty());
    recorder->open(run, {.serial = "R1",
                         .model = "SM-A505F",
                         .identity = "R58M1234ABC|SM-A505F|a50",
                         .serial_number = "R58M1234ABC",
                         .device = "a50"});
    ASSERT_EQ(files().size(), 1u);
    recorder->fact("appRemoved", {{"package", "com.example.chat"}, {"ok", true}});
    recorder->event("close-blocked", nullptr);  // the window's, not the run's
    recorder->event("provisioning-done", {{"restoreNotes", json::array()}, {"missingPackages", {"com.x"}}});
    recorder->event("restore-step", {{"index", 0}});  // after the end: no run to record

    auto path = files().front();
    EXPECT_TRUE(path.filename().string().ends_with("_R1.jsonl")) << path;
    auto all = lines(path);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0]["record"], 1);
    EXPECT_EQ(all[0]["wizard"], "1.0.0");
    EXPECT_EQ(all[0]["phone"].dump(), R"({"serial":"R1","model":"SM-A505F","identity":"R58M1234ABC|SM-A505F|a50","serialNumber":"R58M1234ABC","device":"a50"})");
    EXPECT_EQ(all[0]["options"], options());
    EXPECT_EQ(all[0]["appLabels"], json::object()) << "a run whose apps were never listed";
    EXPECT_EQ(kinds(path), (std::vector<std::string>{"event account-scan-update",
                                                     "diagnostic [cleanup] x: güvenlik-ağı yedeği alındı.",
                                                     "fact appRemoved", "event provisioning-done",
                                                     "end finished"}));
    EXPECT_EQ(all[1]["payload"].dump(), R"({"phase":"scanning"})");
    EXPECT_EQ(all[3]["package"], "com.example.chat");
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_TRUE(all[i]["ms"].is_number_integer());
        EXPECT_EQ(all[i]["at"].get<std::string>().size(), 24u);
    }
    EXPECT_EQ(all[5]["step"], "done");
    EXPECT_TRUE(seen.empty()) << seen.front();
}

TEST_F(RecorderTest, ARunThatStopsSaysHowAndWhere) {
    struct Case {
        std::string name;
        std::function<void()> stop;
        std::string outcome;
        std::string step;
    };
    std::vector<Case> cases = {
        {"cancel", [&] { recorder->fact("cancelled", ordered_json::object()); }, "cancelled", "deviceOwner"},
        {"close", [&] { recorder->stop(kClosed); }, "closed", "deviceOwner"},
        {"timeout", [&] { recorder->event("reboot-status", {{"phase", "timedOut"}}); }, "timedOut", "reboot"},
        // The phone went away for the run's minute: lost where it was, and the cancel that the
        // end of the session sends afterwards changes nothing.
        {"phone lost",
         [&] {
             recorder->fact("connectionLost", {{"serial", "R1"}});
             recorder->fact("connectionGone", {{"serial", "R1"}});
             recorder->fact("cancelled", ordered_json::object());
         },
         "lost", "deviceOwner"},
        {"new run", [&] { recorder->begin("R1", options()); }, "replaced", "deviceOwner"},
        // The maker refuses: the run put the apps back and ends by itself, with that reason.
        {"maker refusal",
         [&] {
             recorder->event("device-owner-error", {{"message", "Cihaz sahibi ayarlanamadı."},
                                                    {"canRetryReboot", false},
                                                    {"canRetry", false}});
         },
         "makerRefused", "deviceOwner"},
        // A result that is not locked down keeps the record open until the run ends.
        {"not locked down, then closed",
         [&] {
             recorder->event("provisioning-done",
                             {{"restoreNotes", ordered_json::array()},
                              {"missingPackages", ordered_json::array()},
                              {"lockdown", {{"complete", false}, {"missing", {"deviceOwner"}}}}});
             recorder->event("device-owner-error", {{"message", "Cihaz sahibi ayarlanamadı."},
                                                    {"canRetry", true}});
             recorder->stop(kClosed);
         },
         "closed", "deviceOwner"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "runs");
        auto run = recorder->begin("R1", options());
        recorder->open(run, {.serial = "R1"});
        recorder->event("device-owner-error", {{"message", "Cihaz sahibi ayarlanamadı."}, {"canRetryReboot", true}});
        c.stop();
        auto read = list_records(dir / "runs");
        ASSERT_FALSE(read.records.empty()) << c.name;
        const auto& summary = read.records.back();
        EXPECT_EQ(summary.outcome, c.outcome) << c.name;
        EXPECT_EQ(summary.step, c.step) << c.name;
        EXPECT_EQ(summary.last_error, "Cihaz sahibi ayarlanamadı.") << c.name;
        recorder->stop(kClosed);
    }
}

TEST_F(RecorderTest, ARunThatEndsBeforeThePhoneIsDescribedKeepsItsLines) {
    auto run = recorder->begin("R1", options());
    recorder->event("account-scan-update", {{"phase", "scanning"}});
    recorder->stop(kCancelled);
    // The run is already over, yet its handle still finds the lines held in memory. The file is
    // written now, end line included, so a run cancelled very early leaves a record too.
    recorder->open(run, {.serial = "R1", .model = "M"});
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(kinds(files().front()),
              (std::vector<std::string>{"event account-scan-update", "end cancelled"}));
}

TEST_F(RecorderTest, AFolderThatCannotBeWrittenIsSaidOnceAndChangesNothingElse) {
    testing::write_file(dir / "runs", "a file where the folder should be");
    ::testing::internal::CaptureStderr();
    auto run = recorder->begin("R1", options());
    recorder->event("account-scan-update", {{"phase", "scanning"}});
    recorder->open(run, {.serial = "R1"});
    recorder->fact("diagnostic", {{"line", "[cleanup] x\n"}});
    recorder->event("provisioning-done", {{"restoreNotes", json::array()}, {"missingPackages", json::array()}});
    auto err = ::testing::internal::GetCapturedStderr();
    // One line feed means one message, although more lines arrive after open() and could not be
    // written either.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("[record] Kurulum kaydı tutulamadı (")) << err;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with(R"(run-record-unavailable {"folder":)")) << seen[0];
    // The file in the way is still a file: the recorder did not replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "runs"));
}

TEST_F(RecorderTest, WithoutAFolderNothingIsRecordedOrSaid) {
    // It shares the fixture's `events`, so an announcement from it would show up in `seen`. The
    // fixture's own recorder starts no run here, so it cannot be the one to make the folder.
    Recorder none(std::nullopt, events, "1.0.0");
    auto run = none.begin("R1", options());
    none.open(run, {.serial = "R1"});
    none.event("provisioning-done", {{"restoreNotes", json::array()}, {"missingPackages", json::array()}});
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(fs::exists(dir / "runs"));
}

TEST_F(RecorderTest, TheFolderKeepsTheNewestRecords) {
    // Three files over the bound, and the new run adds a fourth, so four must go. The modulo keeps
    // the millisecond field at three digits, and the R number keeps the names distinct if i passes
    // 999.
    for (std::size_t i = 0; i < kKeptRecords + 3; ++i) {
        testing::write_file(dir / "runs" / fmt::format("20200101T000000.{:03}Z_R{}.jsonl", i % 1000, i), "{}\n");
    }
    auto run = recorder->begin("R1", options());
    recorder->open(run, {.serial = "R1"});
    auto all = files();
    EXPECT_EQ(all.size(), kKeptRecords);
    // An old file for i = 1 has this ending too, but its 2020 date sorts it far from the end; the
    // last name is the new run's.
    EXPECT_TRUE(all.back().filename().string().ends_with("_R1.jsonl"));
}

}  // namespace
}  // namespace tavelle::record
