// The record a whole provisioning run leaves beside the wizard, and a run whose record cannot be
// written: it goes on exactly as before.

#include <sstream>

#include "fixture.hpp"
#include "record/reader.hpp"

namespace tavelle::provision {
namespace {

namespace fs = std::filesystem;

// Drives provisioning runs on the simulated phone and compares what they leave: the record under
// the runs folder, the events the page received, and the answers of the state and sheet commands.
// Most tests set up the phone, start a run, wait for the event that closes the case and only then
// read the record, since its end may be written after that event. The first record line is the
// header; outline() turns chosen later lines into short texts that can be compared as a list.
class RecordedRun : public RunFixture {
  protected:
    // The record's lines once the run has written its end (real time, bounded).
    std::vector<nlohmann::ordered_json> record_lines() {
        std::vector<nlohmann::ordered_json> out;
        // A record without its end is listed as "interrupted", so this waits for exactly one
        // record with another outcome. The result is not checked: when time runs out, whatever is
        // there is returned, and the callers assert on it.
        wait_until([&] {
            auto listing = record::list_records(dir / "runs");
            return listing.records.size() == 1 && listing.records[0].outcome != "interrupted";
        });
        auto listing = record::list_records(dir / "runs");
        if (listing.records.empty()) return out;
        auto read = record::find_record(dir / "runs", listing.records[0].id, true);
        // parse() throws on a line that is not valid JSON, so a half-written line fails the test.
        for (const auto& line : read.lines) out.push_back(nlohmann::ordered_json::parse(line));
        return out;
    }
    // "fact appRemoved com.example.chat", "event provisioning-done", "end finished", ...
    static std::vector<std::string> outline(const std::vector<nlohmann::ordered_json>& lines,
                                            std::initializer_list<std::string_view> kinds) {
        std::vector<std::string> out;
        // Index 0 is the header, which has no kind. An empty list never enters the loop.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // The first key names the line's kind, which works only because ordered_json keeps the
            // keys as written. Sorted keys would put "endedBy" before "fact" and every wait would
            // be dropped.
            auto first = lines[i].begin();
            if (std::find(kinds.begin(), kinds.end(), first.key()) == kinds.end()) continue;
            auto text = first.key() + " " + first->get<std::string>();
            // The lines are const, and operator[] on a const object needs the key to exist, hence
            // contains() first.
            if (lines[i].contains("package")) text += " " + lines[i]["package"].get<std::string>();
            // A wait: its name and what ended it.
            if (lines[i].contains("wait")) {
                // A fact "waited" with wait "accountsEmpty" and endedBy "condition" becomes "fact
                // waited accountsEmpty condition".
                text += " " + lines[i]["wait"].get<std::string>() + " " +
                        lines[i]["endedBy"].get<std::string>();
            }
            out.push_back(text);
        }
        return out;
    }
};

TEST_F(RecordedRun, ARunLeavesWhatItDidToWhichPhone) {
    // The account survives the clearing of its app's data, so the run must go on to back up and
    // remove the app. That is what produces the backup, removal and restore facts expected below.
    phone(json::array({{{"package", "com.example.chat"}, {"label", "Chat"}}}),
          json::array({{{"name", "ali@chat"}, {"type", "com.example.chat"}, {"survives_clear", true}}}));
    start({"com.android.settings"});
    ASSERT_TRUE(wait_event("provisioning-done"));
    auto lines = record_lines();
    // Guards lines[0]: record_lines() returns nothing when no record is found.
    ASSERT_GT(lines.size(), 2u);

    const auto& header = lines[0];
    EXPECT_EQ(header["record"], 1);
    // Comparing the dumped text also pins the key order and rules out extra keys. The identity
    // joins serial, model and device with bars.
    EXPECT_EQ(header["phone"].dump(), R"({"serial":"R1","model":"SM-A505F","identity":"R1|SM-A505F|a50","serialNumber":"R1","device":"a50"})");
    EXPECT_EQ(header["options"]["customerName"], "Ayşe Yılmaz");
    EXPECT_EQ(header["options"]["selectedPackages"], json({"com.android.settings"}));
    // contains() is false only if the key was not written at all; an empty value would fail here
    // too.
    EXPECT_FALSE(header["options"].contains("launcherToken"));
    EXPECT_EQ(header["appLabels"], json::object()) << "no app list was read in this process";

    // The whole list is compared, so an added, missing or moved fact fails the test.
    EXPECT_EQ(outline(lines, {"fact", "end"}),
              (std::vector<std::string>{"fact appCleared com.example.chat",
                                        "fact appBackedUp com.example.chat",
                                        "fact appRemoved com.example.chat",
                                        "fact waited accountsEmpty condition",
                                        "fact waited ownerSettled condition",
                                        "fact appRestored com.example.chat",
                                        "fact waited configStored condition",
                                        "fact waited launcherStopped condition",
                                        "fact waited launcherResumed condition",
                                        "fact waited configExported condition",
                                        "fact lockdownReadback", "fact deviceOwner",
                                        "end finished"}));
    // Every event the page saw, as it saw it, in its order.
    std::vector<std::string> recorded_events;
    for (const auto& line : lines) {
        // Scan updates are left out on both sides. Any other event the record holds must be named
        // in the seen() list below, or the two lists differ.
        if (line.contains("event") && line["event"] != "account-scan-update") {
            const auto name = line["event"].get<std::string>();
            recorded_events.push_back(name + " " + shown(name, line["payload"]));
        }
    }
    EXPECT_EQ(recorded_events, seen({"phone-check", "device-owner-step", "device-owner-error",
                                     "reboot-status", "restore-step", "provisioning-done"}));
    // The diagnostic lines are in the record and still on standard error.
    std::size_t recorded_diagnostics = 0;
    for (const auto& line : lines) {
        if (!line.contains("diagnostic")) continue;
        ++recorded_diagnostics;
        // The added line break makes the recorded text match up to the end of its printed line, so
        // a text cut short is not found.
        EXPECT_NE(diagnostics().find(line["diagnostic"].get<std::string>() + "\n"), std::string::npos)
            << line["diagnostic"];
    }
    // Without this floor the loop above would pass on a record with no diagnostics.
    EXPECT_GE(recorded_diagnostics, 3u);
    auto summary = record::list_records(dir / "runs").records.at(0);
    EXPECT_EQ(summary.restored, std::vector<std::string>{"com.example.chat"});
    EXPECT_EQ(summary.customer, "Ayşe Yılmaz");
}

// The names the phone's list gave the selected apps stay with the run: in its state answer, which
// a reloaded page reads, and in its record, with the start and the lock options the sheet needs.
TEST_F(RecordedRun, TheRunKeepsTheAppNamesItsPhoneListedAndWhenItStarted) {
    phone(json::array({{{"package", "com.example.chat"}, {"label", "Sohbet <b>&"}},
                       {{"package", "com.example.bare"}},
                       {{"package", "com.example.other"}, {"label", "Other"}}}));
    // Must come before start(): the labels come from this answer, and without it appLabels stays
    // empty, as in the test above.
    auto listed = call("list_apps", {{"deviceId", "R1"}});
    ASSERT_TRUE(listed.is_array()) << listed;
    auto state = call("get_provisioning_state");
    EXPECT_EQ(state["appLabels"], json::object()) << "before any run";
    EXPECT_TRUE(state["releaseNoticeDays"].is_null());
    start({"com.example.bare", "com.example.chat", "com.example.gone"});
    ASSERT_TRUE(wait_event("provisioning-done"));
    auto lines = record_lines();
    ASSERT_FALSE(lines.empty());
    // Every app with a label of its own: a run also names apps it removed and put back.
    auto labels = lines[0]["appLabels"];
    EXPECT_EQ(labels["com.example.chat"], "Sohbet <b>&");
    EXPECT_EQ(labels["com.example.other"], "Other");
    // labels is not const, so operator[] would add the missing key as null; contains() leaves it
    // alone.
    EXPECT_FALSE(labels.contains("com.example.bare")) << "a package name is no label";
    // Asked after the run has finished: the answer still holds the run's details.
    state = call("get_provisioning_state");
    EXPECT_EQ(state["appLabels"], labels);
    EXPECT_EQ(state["releaseNoticeDays"], 3);
    EXPECT_EQ(state["autoReleaseDays"], 7);
    EXPECT_EQ(state["customerName"], "Ayşe Yılmaz");
    EXPECT_EQ(state["started"], lines[0]["started"]) << "one start for the page and the record";
    auto summary = record::list_records(dir / "runs").records.at(0);
    // The package name stands in only when a label is looked up: chat has an entry, while bare has
    // none and gets its own name back.
    EXPECT_EQ(record::app_label(summary.app_labels, "com.example.chat"), "Sohbet <b>&");
    EXPECT_EQ(record::app_label(summary.app_labels, "com.example.bare"), "com.example.bare");
}

TEST_F(RecordedRun, ACancelledRunSaysWhereItStopped) {
    phone();
    // Set before the start, so that nothing answers the pause and the run stays there.
    auto_continue = false;
    start({});
    ASSERT_TRUE(wait_event("account-scan-update ready"));
    // The "ready" event alone is not enough: the cancel must find the run waiting in its slot for
    // the step to be "operatorPause".
    ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
    call("cancel_provisioning");
    auto lines = record_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["end"], "cancelled");
    EXPECT_EQ(lines.back()["step"], "operatorPause");
}

TEST_F(RecordedRun, AFolderThatCannotBeWrittenChangesNothingButOneNotice) {
    // Must be there before the run starts. A plain file blocks the folder for every user, whereas
    // permission bits do not stop root.
    testing::write_file(dir / "runs", "a file where the folder should be");
    phone();
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(seen({"account-scan-update", "device-owner-step", "provisioning-done"}).back(),
              R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})");
    ASSERT_TRUE(wait_event("run-record-unavailable"));
    // A run has many things to record, yet the failure is told once.
    EXPECT_EQ(count_events("run-record-unavailable"), 1u);
    auto text = diagnostics();
    auto at = text.find("[record] Kurulum kaydı tutulamadı (");
    ASSERT_NE(at, std::string::npos) << text;
    // Searching from at + 1 skips the notice just found, so a second one would show up.
    EXPECT_EQ(text.find("[record]", at + 1), std::string::npos) << text;
    EXPECT_TRUE(fs::is_regular_file(dir / "runs"));
}

// Two cheap phones that report the same serial number (and so have the same adb serial over
// USB) but not the same model, each set up for its own customer: each phone's identity finds its
// own sheet, for its own customer only.
TEST_F(RecordedRun, APhoneSharingItsSerialNeverGetsTheOthersSheet) {
    // Both phones share the serial, so only the model and device properties can tell them apart.
    auto cheap_phone = [&](const char* model, const char* device) {
        json scenario = {{"devices",
                          {{{"serial", "0123456789ABCDEF"},
                            {"packages", {{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}}}},
                            {"props",
                             {{"ro.product.model", model},
                              {"ro.product.device", device},
                              {"sys.boot_completed", "1"}}}}}}};
        testing::install_phone_sim(dir.path(), scenario.dump());
    };
    // record_lines() cannot serve here, as it waits for a single record and this test leaves two.
    auto finished = [&](std::size_t n) {
        return wait_until([&] {
            std::size_t done = 0;
            for (const auto& r : record::list_records(dir / "runs").records) done += r.outcome == "finished";
            return done == n;
        });
    };
    auto args = start_args({}, "0123456789ABCDEF");
    cheap_phone("Note 8", "note8");
    const auto note = call("get_phone_setup", {{"deviceId", "0123456789ABCDEF"}});
    EXPECT_EQ(note["identity"], "0123456789ABCDEF|Note 8|note8");
    EXPECT_EQ(call("start_provisioning", args), json(nullptr));
    ASSERT_TRUE(wait_event("provisioning-done"));
    ASSERT_TRUE(finished(1));

    // The new wizard uses the same runs folder: finished(2) counts both records, and the first
    // phone's sheet has to come from its file.
    restart();
    cheap_phone("Tab 3", "tab3");
    const auto tab = call("get_phone_setup", {{"deviceId", "0123456789ABCDEF"}});
    EXPECT_EQ(tab["identity"], "0123456789ABCDEF|Tab 3|tab3");
    args["customerName"] = "Mehmet Demir";
    args["serverDeviceNumber"] = "7";
    EXPECT_EQ(call("start_provisioning", args), json(nullptr));
    ASSERT_TRUE(wait_event("provisioning-done"));
    ASSERT_TRUE(finished(2));

    auto sheet = [&](const json& phone, const char* customer, const char* number) {
        return call("get_last_run_sheet", {{"phoneIdentity", phone["identity"]},
                                           {"customerName", customer},
                                           {"serverDeviceNumber", number}});
    };
    EXPECT_EQ(sheet(note, "Ayşe Yılmaz", "42")["phoneModel"], "Note 8");
    EXPECT_EQ(sheet(tab, "Mehmet Demir", "7")["phoneModel"], "Tab 3");
    // Right phone with the wrong customer, then the reverse, then the serial without model and
    // device: each finds nothing, though both records carry that serial.
    EXPECT_TRUE(sheet(tab, "Ayşe Yılmaz", "42").is_null());
    EXPECT_TRUE(sheet(note, "Mehmet Demir", "7").is_null());
    EXPECT_TRUE(sheet(json{{"identity", "0123456789ABCDEF"}}, "Ayşe Yılmaz", "42").is_null());
}

}  // namespace
}  // namespace tavelle::provision
