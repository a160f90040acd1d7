// The run's memory for a page that reloads: what each event leaves in the snapshot, a new attempt
// on the device-owner screen, the message box's last word, and a new start forgetting everything.

#include "provision/run_state.hpp"

#include <gtest/gtest.h>

namespace tavelle::provision {
namespace {

using Json = nlohmann::ordered_json;

// Feeds a RunState events by hand and checks the snapshot a reloaded page would get, with no phone
// or command table involved. begin() opens a run and drops the one before, observe() folds each
// event into the screen, rows and messages, and snapshot() takes a flag saying whether the run is
// still going. Order matters, since a later event can replace or clear what an earlier one left.
// parse() throws on invalid text, so the malformed payloads in these tests are valid JSON of the
// wrong shape.
Json parse(const char* text) { return Json::parse(text); }

TEST(RunState, BeforeAnyRunThereIsNothingToShow) {
    RunState run;
    run.observe("account-scan-update", parse(R"({"phase":"scanning","message":"x","accounts":[]})"));
    // The flag is true, yet "running" comes out false because begin() was never called.
    auto snap = run.snapshot(true);
    EXPECT_EQ(snap["running"], false) << "events of no run started here are not a run";
    EXPECT_TRUE(snap["screen"].is_null());
    EXPECT_TRUE(snap["accountScan"].is_null());
}

TEST(RunState, EachEventLeavesWhatThePageShows) {
    struct Step {
        const char* event;
        const char* payload;
        const char* screen;
    };
    // All rows go through one RunState in order, so an expected screen can rest on the rows before
    // it. The screen may go back, as from "devowner" to "accounts" after the reboot, and
    // "close-blocked" belongs to no screen, so "restore" stays.
    const Step steps[] = {
        {"account-scan-update", R"({"phase":"waitingManual","message":"m","accounts":[{"label":"a@b","status":"inProgress"}]})", "accounts"},
        {"reboot-status", R"({"phase":"counting","secondsLeft":3,"serial":"10.0.0.2:40001"})", "devowner"},
        {"account-scan-update", R"({"phase":"ready","message":"Hazır","accounts":[]})", "accounts"},
        {"device-owner-step", R"({"index":0,"status":"done"})", "devowner"},
        {"device-owner-step", R"({"index":1,"status":"error"})", "devowner"},
        {"device-owner-step", R"({"index":9,"status":"done"})", "devowner"},
        {"device-owner-error", R"({"message":"a\nb","canRetryReboot":true})", "devowner"},
        {"restore-step", R"({"index":0,"status":"done"})", "restore"},
        {"restore-step", R"({"index":1,"status":"running","done":23,"total":40})", "restore"},
        {"restore-step", R"({"index":1,"status":"running","done":5,"total":0})", "restore"},
        {"close-blocked", "null", "restore"},
    };
    RunState run;
    run.begin("10.0.0.2:40000", "Ayşe", "42");
    EXPECT_EQ(run.snapshot(true)["screen"], "accounts") << "the account screen shows from the start";
    for (const auto& s : steps) {
        run.observe(s.event, parse(s.payload));
        EXPECT_EQ(run.snapshot(true)["screen"], s.screen) << s.event << " " << s.payload;
    }
    auto snap = run.snapshot(true);
    EXPECT_EQ(snap["running"], true);
    EXPECT_EQ(snap["serial"], "10.0.0.2:40001") << "the serial a reboot named";
    EXPECT_EQ(snap["customerName"], "Ayşe");
    EXPECT_EQ(snap["serverDeviceNumber"], "42");
    // The last scan payload wins: "ready" has replaced "waitingManual".
    EXPECT_EQ(snap["accountScan"]["phase"], "ready");
    // There are five rows. Indexes 0 and 1 set theirs, index 9 has none and is dropped without
    // growing the list, and untouched rows stay empty strings.
    EXPECT_EQ(snap["deviceOwnerSteps"], parse(R"(["done","error","","",""])"));
    EXPECT_EQ(snap["deviceOwnerError"]["message"], "a\nb");
    EXPECT_TRUE(snap["rebootStatus"].is_null()) << "the error came after the reboot's phase";
    EXPECT_EQ(snap["restoreSteps"], parse(R"(["done","running","",""])"));
    // The two numbers stay a pair: after 23 of 40, the update 5 of 0 changes neither.
    EXPECT_EQ(snap["restoreDone"], 23) << "a total of 0 leaves the count";
    EXPECT_EQ(snap["restoreTotal"], 40);
    EXPECT_TRUE(snap["result"].is_null());

    run.observe("provisioning-done", parse(R"({"restoreNotes":[],"missingPackages":["p"]})"));
    // The flag now says the run is over, but the result stays, so a page that reloads afterwards
    // can still show it.
    snap = run.snapshot(false);
    EXPECT_EQ(snap["running"], false);
    EXPECT_EQ(snap["screen"], "done");
    EXPECT_EQ(snap["result"]["missingPackages"], parse(R"(["p"])"));
}

TEST(RunState, ANewDeviceOwnerAttemptClearsItsRowsAndMessage) {
    RunState run;
    run.begin("S", "", "");
    run.observe("device-owner-step", parse(R"({"index":0,"status":"done"})"));
    run.observe("device-owner-step", parse(R"({"index":2,"status":"error"})"));
    run.observe("device-owner-error", parse(R"({"message":"x","canRetryReboot":false})"));
    // The error and the reboot status replace each other, whichever comes last. Here the reboot
    // follows, the other way round from the test above.
    run.observe("reboot-status", parse(R"({"phase":"rebooting","secondsLeft":null})"));
    auto snap = run.snapshot(true);
    EXPECT_TRUE(snap["deviceOwnerError"].is_null()) << "the reboot's phase came last";
    EXPECT_EQ(snap["rebootStatus"]["phase"], "rebooting");
    EXPECT_EQ(snap["serial"], "S") << "a status without a serial keeps the one known";
    // Row 0 going to "running" marks a new attempt and empties every row: "done", "", "error", "",
    // "" becomes "running" and four empty strings. Without that, the old error in row 2 would
    // still show.
    run.observe("device-owner-step", parse(R"({"index":0,"status":"running"})"));
    snap = run.snapshot(true);
    EXPECT_EQ(snap["deviceOwnerSteps"], parse(R"(["running","","","",""])"));
    EXPECT_TRUE(snap["rebootStatus"].is_null());
}

TEST(RunState, ANewStartForgetsTheRunBefore) {
    RunState run;
    run.begin("S1", "A", "1",
              {.started = "2026-12-15T19:22:33.123Z", .release_notice_days = 3,
               .auto_release_days = 7, .app_labels = {{"com.whatsapp", "WhatsApp"}}});
    auto first = run.snapshot(true);
    EXPECT_EQ(first["started"], "2026-12-15T19:22:33.123Z");
    EXPECT_EQ(first["releaseNoticeDays"], 3);
    EXPECT_EQ(first["autoReleaseDays"], 7);
    EXPECT_EQ(first["appLabels"], parse(R"({"com.whatsapp":"WhatsApp"})"));
    // Fills a row, the counts and, with the next event, the result, so that the checks after the
    // second begin() prove a clearing and not values that were never set.
    run.observe("restore-step", parse(R"({"index":1,"status":"done","done":3,"total":3})"));
    run.observe("provisioning-done", parse(R"({"restoreNotes":[],"missingPackages":[]})"));
    // Called without the details: the start becomes an empty string, the days null and the labels
    // an empty object, with nothing carried over from S1.
    run.begin("S2", "B", "2");
    auto snap = run.snapshot(true);
    EXPECT_EQ(snap["serial"], "S2");
    EXPECT_EQ(snap["screen"], "accounts");
    EXPECT_TRUE(snap["result"].is_null());
    EXPECT_TRUE(snap["restoreTotal"].is_null());
    EXPECT_EQ(snap["restoreSteps"], parse(R"(["","","",""])"));
    EXPECT_EQ(snap["started"], "");
    EXPECT_TRUE(snap["releaseNoticeDays"].is_null());
    EXPECT_EQ(snap["appLabels"], Json::object());
}

// An install that waits for the phone's question (MIUI, HyperOS) is shown again to a page that
// rejoins meanwhile, and no longer once the install has its answer or the run has ended.
TEST(RunState, AnInstallWaitingForThePhoneIsShownUntilItsAnswer) {
    const auto waiting = parse(R"({"phase":"waiting","message":"Telefonda 'Yükle'ye dokun"})");
    RunState run;
    run.observe("install-confirm", waiting);
    EXPECT_TRUE(run.snapshot(true)["installConfirm"].is_null()) << "no run started here";
    run.begin("S", "", "");
    EXPECT_TRUE(run.snapshot(true)["installConfirm"].is_null());
    // Moves the screen off "accounts", so the check below shows that the install question leaves
    // the screen as it was.
    run.observe("device-owner-step", parse(R"({"index":0,"status":"running"})"));
    run.observe("install-confirm", waiting);
    auto snap = run.snapshot(true);
    EXPECT_EQ(snap["installConfirm"], waiting);
    EXPECT_EQ(snap["screen"], "devowner") << "shown over the screen the run is at";
    // The false flag hides the question in this answer only. It is not forgotten: the loop below
    // still finds it with true.
    EXPECT_TRUE(run.snapshot(false)["installConfirm"].is_null()) << "an ended run waits for nothing";
    // Malformed payloads and phases not known change nothing, as on the page.
    const char* malformed[] = {R"({"phase":"later","message":"x"})", R"({"phase":1})",
                               R"({"message":"x"})", "null", R"(["phase","waiting"])"};
    for (const char* payload : malformed) {
        run.observe("install-confirm", parse(payload));
        EXPECT_EQ(run.snapshot(true)["installConfirm"], waiting) << payload;
    }
    run.observe("install-confirm", parse(R"({"phase":"done","message":""})"));
    EXPECT_TRUE(run.snapshot(true)["installConfirm"].is_null());
    // The same payloads from the other side: above they must not clear a waiting question, here
    // they must not raise one.
    for (const char* payload : malformed) {
        run.observe("install-confirm", parse(payload));
        EXPECT_TRUE(run.snapshot(true)["installConfirm"].is_null()) << payload;
    }
    run.observe("install-confirm", waiting);
    run.observe("provisioning-done", parse(R"({"restoreNotes":[],"missingPackages":[]})"));
    EXPECT_TRUE(run.snapshot(true)["installConfirm"].is_null()) << "the result ends every wait";
    // provisioning-done has already emptied the question, so it is sent again before the new
    // start.
    run.observe("install-confirm", waiting);
    run.begin("S2", "", "");
    EXPECT_TRUE(run.snapshot(true)["installConfirm"].is_null()) << "a new start forgets it";
}

TEST(RunState, MalformedPayloadsChangeNoRow) {
    RunState run;
    run.begin("S", "", "");
    // Each payload goes to both kinds of step. A plain integer conversion would turn 1.5 into 1
    // and mark that row done, so the index must be a whole number, not negative, and not text.
    for (const char* payload : {R"({"index":"1","status":"done"})", R"({"index":-1,"status":"done"})",
                                R"({"index":1.5,"status":"done"})", R"({"status":"done"})", "null",
                                R"(["index",1])"}) {
        run.observe("device-owner-step", parse(payload));
        run.observe("restore-step", parse(payload));
    }
    // The index is valid here and only the status is unknown; it is not stored, so row 1 stays
    // empty.
    run.observe("device-owner-step", parse(R"({"index":1,"status":"<b>"})"));
    auto snap = run.snapshot(true);
    // Five device-owner rows and four restore rows, all still as begin() left them.
    EXPECT_EQ(snap["deviceOwnerSteps"], parse(R"(["","","","",""])"));
    EXPECT_EQ(snap["restoreSteps"], parse(R"(["","","",""])"));
}

}  // namespace
}  // namespace tavelle::provision
