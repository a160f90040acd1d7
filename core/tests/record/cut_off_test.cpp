// Runs that never showed their result: which records count as cut off, what their runs left to
// sign in to again, the notice dismissed once for good, and what the phone's next run takes over.
// Records cut short, doubled or hostile never make the reader fail nor say anything wrong.

#include "record/cut_off.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "record/phone.hpp"
#include "record/record_file.hpp"
#include "support/test_support.hpp"

// A namespace of its own: the test programs are built in batches of files, and the reader's test
// has lines of these names too.
namespace tavelle::record::cut_off_test {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string header(std::string_view serial = "R1", std::string_view serial_number = "R58",
                   std::string_view customer = "Ayşe Yılmaz") {
    return fmt::format(
        R"({{"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{{"serial":"{}","model":"SM-A505F","identity":"","serialNumber":"{}","device":"a50"}},"options":{{"customerName":"{}","serverDeviceNumber":"42"}},"appLabels":{{"com.whatsapp":"WhatsApp"}}}})",
        serial, serial_number, customer);
}

const std::string kCleared =
    R"({"fact":"appCleared","ms":10,"at":"2026-12-15T19:22:40.000Z","package":"com.whatsapp","account":"ali","ok":true,"accounts":["ali","ali2"]})";
const std::string kClearFailed =
    R"({"fact":"appCleared","ms":11,"at":"2026-12-15T19:22:40.100Z","package":"com.example.kept","account":"k","ok":false})";
const std::string kRemoved =
    R"({"fact":"appRemoved","ms":20,"at":"2026-12-15T19:22:41.000Z","package":"com.example.chat","account":"ali@chat","ok":true,"accounts":["ali@chat"]})";
// An older wizard named only the account that set the removal off.
const std::string kRemovedOld =
    R"({"fact":"appRemoved","ms":21,"at":"2026-12-15T19:22:41.100Z","package":"com.example.notes","account":"ayse@notes","ok":true})";
const std::string kByHand =
    R"({"fact":"accountsRemovedByHand","ms":30,"at":"2026-12-15T19:22:42.000Z","accounts":["ayse@gmail.com"]})";
const std::string kRestored =
    R"({"fact":"appRestored","ms":40,"at":"2026-12-15T19:22:43.000Z","package":"com.example.chat","verified":true,"accounts":["ali@chat"]})";
const std::string kDone =
    R"({"event":"provisioning-done","ms":50,"at":"2026-12-15T19:22:44.000Z","payload":{"restoreNotes":[],"missingPackages":[]}})";
const std::string kGone =
    R"({"fact":"connectionGone","ms":60,"at":"2026-12-15T19:23:44.000Z","serial":"R1"})";

std::string end(std::string_view outcome) {
    return fmt::format(R"({{"end":"{}","ms":70,"at":"2026-12-15T19:23:50.000Z","step":"accounts","lastError":null}})",
                       outcome);
}

std::string lines(std::initializer_list<std::string> all) {
    std::string text;
    for (const auto& line : all) text += line + "\n";
    return text;
}

void write(const fs::path& folder, const std::string& id, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / (id + ".jsonl"), std::ios::binary) << text;
}

SignIns sign_ins(const std::string& text) {
    return sign_ins_of(read_record("id", text, true));
}

TEST(CutOffRuns, WhatARunLeftToSignInToAgain) {
    auto left = sign_ins(lines({header(), kCleared, kClearFailed, kRemoved, kRemovedOld, kByHand,
                                kRemoved, kRestored}));
    EXPECT_EQ(left.apps, (std::vector<SignInApp>{
                             {"com.whatsapp", {"ali", "ali2"}, false, false},
                             {"com.example.chat", {"ali@chat"}, true, true},
                             {"com.example.notes", {"ayse@notes"}, true, false},
                         }));
    EXPECT_EQ(left.by_hand, std::vector<std::string>{"ayse@gmail.com"});
    // As the accounts screen labelled them, where the record says.
    const std::string labelled =
        R"x({"fact":"accountsRemovedByHand","accounts":["a@b"],"labels":["a@b  (com.google)"]})x";
    EXPECT_EQ(sign_ins(lines({header(), labelled})).by_hand,
              std::vector<std::string>{"a@b  (com.google)"});
    // An app put back from an earlier run's copy still needs its person; one without names was
    // only this run's safety copy, and asks nobody to sign in.
    auto earlier = sign_ins(lines({header(), kRestored,
                                   R"({"fact":"appRestored","ms":1,"at":"x","package":"com.example.kept","verified":true,"accounts":[]})"}));
    EXPECT_EQ(earlier.apps, (std::vector<SignInApp>{{"com.example.chat", {"ali@chat"}, true, true}}));
}

TEST(CutOffRuns, LinesOfAnotherShapeSayNothing) {
    const std::vector<std::string> odd = {
        R"({"fact":"appCleared","package":"com.a","account":"x"})",             // no ok
        R"({"fact":"appCleared","package":"com.a","account":"x","ok":"true"})",  // ok as text
        R"({"fact":"appCleared","package":7,"ok":true})",
        R"({"fact":"appCleared","package":"","account":"x","ok":true})",
        R"({"fact":"appRemoved","package":"com.b","ok":true,"accounts":"b"})",
        R"({"fact":"appRemoved","package":{"x":1},"ok":true})",
        R"({"fact":"accountsRemovedByHand","accounts":[1,null,{"a":"b"}]})",
        R"({"fact":"appRestored","package":"com.c","verified":1,"accounts":["c"]})",
        R"({"note":"appCleared","package":"com.d","ok":true,"account":"d"})",
        R"(["fact","appCleared"])",
        R"({"fact":"appCleared","package":"com.e","account":"e","ok":true)",  // cut
        "{\"fact\":\"appCleared\",\"package\":\"com.f\",\"account\":\"f\",\"ok\":true}{}",
        std::string("\x01\x02\x9b\xff", 4),
        "",
    };
    for (const auto& line : odd) {
        SCOPED_TRACE(line);
        auto left = sign_ins(lines({header(), line}));
        for (const auto& app : left.apps) {
            // What a line may give: the app it names (accounts of the wrong type left out).
            EXPECT_EQ(app.package, "com.b");
            EXPECT_TRUE(app.accounts.empty());
        }
        EXPECT_TRUE(left.by_hand.empty());
    }
    // A line doubled names the app and its accounts once; hostile names stay text, and a
    // megabyte of names is cut to what a record may name.
    std::string many = R"({"fact":"accountsRemovedByHand","accounts":[)";
    for (int i = 0; i < 5000; ++i) many += fmt::format(R"({}"n{}\u0000\n")", i ? "," : "", i);
    many += "]}";
    auto left = sign_ins(lines({header(), kCleared, kCleared, many,
                                R"({"fact":"appCleared","package":"com.x","ok":true,"account":"a\u001b[31m\nb"})"}));
    ASSERT_EQ(left.apps.size(), 2u);
    EXPECT_EQ(left.apps[0].accounts, (std::vector<std::string>{"ali", "ali2"}));
    EXPECT_EQ(left.apps[1].accounts, (std::vector<std::string>{"a\x1b[31m\nb"}));
    EXPECT_EQ(left.by_hand.size(), kMostAccounts);
}

TEST(CutOffRuns, OnlyARunThatNeverShowedItsResultAndDidNotStopByItself) {
    struct Case {
        std::string name;
        std::string text;
        bool cut_off;
    };
    const std::vector<Case> cases = {
        {"killed mid-run", lines({header(), kCleared}), true},
        {"killed, its last line half written", lines({header(), kCleared}) + kRemoved.substr(0, 30), true},
        {"the window closed mid-run", lines({header(), kCleared, end("closed")}), true},
        {"finished", lines({header(), kCleared, kDone, end("finished")}), false},
        {"a result not locked down, then killed", lines({header(), kDone}), false},
        {"cancelled", lines({header(), kCleared, end("cancelled")}), false},
        {"replaced by a new run", lines({header(), end("replaced")}), false},
        {"timed out at a restart", lines({header(), end("timedOut")}), false},
        {"the maker refused", lines({header(), end("makerRefused")}), false},
        {"its phone gone for a minute, then closed", lines({header(), kCleared, kGone, end("closed")}), false},
        {"an end of no known kind", lines({header(), R"({"end":7})"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_record("id", c.text, false);
        ASSERT_TRUE(read.readable);
        EXPECT_EQ(was_cut_off(read.summary), c.cut_off);
    }
}

TEST(CutOffRuns, ThePhonesNewestRecordCountsAndADismissedNoticeStaysGone) {
    TempDir dir;
    const auto runs = dir / "runs";
    // Phone R58: cut off, then set up again (its newest record finished): nothing to say.
    write(runs, "20261215T100000.000Z_R1", lines({header(), kCleared}));
    write(runs, "20261215T110000.000Z_R1", lines({header(), kDone, end("finished")}));
    // Phone S2: cut off twice; only the newest counts.
    write(runs, "20261215T120000.000Z_R2", lines({header("R2", "S2"), kRemoved}));
    write(runs, "20261215T130000.000Z_R2", lines({header("R2", "S2"), kCleared, end("closed")}));
    // A phone that never said who it is, killed: by its serial.
    write(runs, "20261215T140000.000Z_R3", lines({header("R3", ""), kByHand}));
    // Killed at the pause before the device owner, its last line half written.
    write(runs, "20261215T141000.000Z_R7",
          lines({header("R7", "S7"), kCleared,
                 R"({"event":"account-scan-update","ms":1,"at":"x","payload":{"phase":"ready","message":"","accounts":[]}})",
                 R"({"event":"install-confirm","ms":2,"at":"y","payload":{"phase":"done","message":""}})"}) +
              R"({"event":"device-owner-st)");
    // Not records at all, or records of a newer format: skipped.
    write(runs, "20261215T150000.000Z_R4", "garbage\n");
    write(runs, "20261215T160000.000Z_R5", R"({"record":99,"phone":{}})" "\n");
    write(runs, "20261215T170000.000Z_R6", "");

    auto cut = cut_off_runs(runs);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].summary.id, "20261215T141000.000Z_R7");
    EXPECT_EQ(cut[0].summary.step, "operatorPause");
    EXPECT_EQ(cut[0].last_seen, "y");
    ASSERT_TRUE(dismiss_cut_off(runs, cut[0].summary.id));
    cut = cut_off_runs(runs);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].summary.id, "20261215T140000.000Z_R3");
    EXPECT_EQ(cut[0].left.by_hand, std::vector<std::string>{"ayse@gmail.com"});
    EXPECT_EQ(cut[0].last_seen, "2026-12-15T19:22:42.000Z");
    EXPECT_EQ(cut[0].summary.step, "launcher") << "it sent no event";
    EXPECT_EQ(cut[1].summary.id, "20261215T130000.000Z_R2");
    EXPECT_EQ(cut[1].summary.outcome, "closed");

    const auto shown = cut_off_json(cut[1]);
    EXPECT_EQ(shown.dump(),
              R"({"id":"20261215T130000.000Z_R2","started":"2026-12-15T19:22:33.123Z","lastSeen":"2026-12-15T19:23:50.000Z","serial":"R2","model":"SM-A505F","customerName":"Ayşe Yılmaz","serverDeviceNumber":"42","outcome":"closed","step":"accounts","apps":[{"pkg":"com.whatsapp","name":"WhatsApp","accounts":["ali","ali2"],"removed":false,"back":false}],"signInAgain":[]})");

    EXPECT_TRUE(dismiss_cut_off(runs, "20261215T130000.000Z_R2"));
    EXPECT_TRUE(dismiss_cut_off(runs, "20261215T130000.000Z_R2")) << "twice is once";
    cut = cut_off_runs(runs);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].summary.id, "20261215T140000.000Z_R3");
    // The older cut-off record of that phone does not come forward in its place.
    for (const auto& run : cut) EXPECT_NE(run.summary.serial, "R2");

    for (std::string_view id : {"", "../runs/20261215T140000.000Z_R3", ".hidden", "no-such-run",
                                "20261215T140000.000Z_R3.jsonl", "a/b"}) {
        EXPECT_FALSE(dismiss_cut_off(runs, id)) << id;
    }
    EXPECT_FALSE(dismiss_cut_off(dir / "none", "20261215T140000.000Z_R3"));
    EXPECT_EQ(cut_off_runs(dir / "none").size(), 0u);
}

TEST(CutOffRuns, ThePhonesNextRunTakesOverWhatItsUnshownRunsLeft) {
    TempDir dir;
    const auto runs = dir / "runs";
    const SheetOwner ayse{.identity = phone_identity("R58", "SM-A505F", "a50"),
                          .customer = "Ayşe Yılmaz", .support_number = "42"};
    // A run that showed its result, then one cancelled after it cleared WhatsApp, then one
    // killed after it removed the chat app and the operator removed the Google account.
    write(runs, "20261215T100000.000Z_R1",
          lines({header(), R"({"fact":"appCleared","package":"com.old","account":"o","ok":true})", kDone,
                 end("finished")}));
    write(runs, "20261215T110000.000Z_R1", lines({header(), kCleared, end("cancelled")}));
    write(runs, "20261215T120000.000Z_R1", lines({header(), kRemoved, kByHand}));
    // Another phone's cut-off run.
    write(runs, "20261215T130000.000Z_R2", lines({header("R2", "S2"), kRemovedOld}));

    auto left = unshown_sign_ins(runs, ayse);
    EXPECT_EQ(left.apps, (std::vector<SignInApp>{{"com.whatsapp", {"ali", "ali2"}, false, false},
                                                 {"com.example.chat", {"ali@chat"}, true, false}}));
    EXPECT_EQ(left.by_hand, std::vector<std::string>{"ayse@gmail.com"});

    // Another customer on the phone hears none of it; a phone that names nobody has none.
    EXPECT_TRUE(unshown_sign_ins(runs, {ayse.identity, "Mehmet", "42"}).empty());
    EXPECT_TRUE(unshown_sign_ins(runs, {ayse.identity, "Ayşe Yılmaz", "43"}).empty());
    EXPECT_TRUE(unshown_sign_ins(runs, {"", "Ayşe Yılmaz", "42"}).empty());
    EXPECT_TRUE(unshown_sign_ins(dir / "none", ayse).empty());

    // Once a run of the phone has shown its result, nothing before it is said again.
    write(runs, "20261215T140000.000Z_R1", lines({header(), kDone, end("finished")}));
    EXPECT_TRUE(unshown_sign_ins(runs, ayse).empty());
}

TEST(CutOffRuns, ADismissedMarkGoesWithItsRecord) {
    TempDir dir;
    const auto runs = dir / "runs";
    write(runs, "20261215T100000.000Z_R1", lines({header(), kCleared}));
    write(runs, "20261215T110000.000Z_R2", lines({header("R2", "S2"), kCleared}));
    ASSERT_TRUE(dismiss_cut_off(runs, "20261215T100000.000Z_R1"));
    ASSERT_TRUE(fs::exists(runs / "20261215T100000.000Z_R1.dismissed"));
    prune(runs, 1, runs / "20261215T110000.000Z_R2.jsonl");
    EXPECT_FALSE(fs::exists(runs / "20261215T100000.000Z_R1.jsonl"));
    EXPECT_FALSE(fs::exists(runs / "20261215T100000.000Z_R1.dismissed"));
}

}  // namespace
}  // namespace tavelle::record::cut_off_test
