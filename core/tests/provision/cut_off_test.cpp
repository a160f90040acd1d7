// A run cut off mid-way (the wizard closed during the run, or the console killed with SIGKILL)
// on the typical phone, after its clearance cleared the notes app, removed the chat app and the
// operator removed the Google account by hand: the next start names the run, its customer and
// what to sign in to again; the phone's next run says all of it on its result and its sheet,
// and from then on the run is no longer shown. A run still going in another program is never
// shown as cut off.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fixture.hpp"
#include "lib/file_lock.hpp"
#include "typical_phone.hpp"

namespace tavelle::provision {
namespace {

using namespace typical;
namespace fs = std::filesystem;

// The Google account as the accounts screen labels it, and so the result.
const json kGoogle = "ali@gmail.com  (Google)";

class CutOffRun : public RunFixture {
  protected:
    void typical() {
        phone(packages(), accounts());
        hand_removes_type = kHandRemovedType;
    }

    std::string record_text() {
        std::string all;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "runs", ec)) {
            if (entry.path().extension() == ".jsonl") all += testing::read_file(entry.path());
        }
        return all;
    }

    // What the phone's next run says once it has ended, and what the start says after it.
    void next_run_says_it_all(const json& cut) {
        ASSERT_TRUE(cut.is_array() && cut.size() == 1) << cut;
        auto_continue = true;
        start(kSelected);
        ASSERT_TRUE(wait_event("provisioning-done"));
        nlohmann::ordered_json done;
        {
            std::lock_guard lock(mutex);
            done = results.back();
        }
        // The notes app the cut-off run cleared is named with the chat app it took away (back
        // now from its copy on the phone, with the names kept beside it).
        json notes = json::object();
        for (const auto& note : done["restoreNotes"]) notes[note["appName"].get<std::string>()] = note["accounts"];
        EXPECT_EQ(notes, json({{"com.example.chat", {"ali@chat"}}, {"com.example.notes", {"ayse@notes"}}}))
            << done.dump();
        EXPECT_EQ(done["clearedApps"], json({"com.example.chat", "com.example.notes"})) << done.dump();
        EXPECT_EQ(done["signInAgain"], json::array({kGoogle})) << done.dump();
        ASSERT_TRUE(wait_until([&] { return run_ended(); }));
        EXPECT_EQ(call("get_cut_off_runs"), json::array()) << "the phone's newest run ended well";
        auto sheet = call("get_last_run_sheet", {{"phoneIdentity", "R1|SM-A505F|a50"},
                                                 {"customerName", "Ayşe Yılmaz"},
                                                 {"serverDeviceNumber", "42"}});
        EXPECT_EQ(sheet["restoreNotes"], done["restoreNotes"]);
        EXPECT_EQ(sheet["signInAgain"], json::array({kGoogle}));
    }

    static void expect_cut_off(const json& run, std::string_view outcome) {
        EXPECT_EQ(run["outcome"], outcome);
        EXPECT_EQ(run["serial"], "R1");
        EXPECT_EQ(run["model"], "SM-A505F");
        EXPECT_EQ(run["customerName"], "Ayşe Yılmaz");
        EXPECT_EQ(run["serverDeviceNumber"], "42");
        EXPECT_FALSE(run["started"].get<std::string>().empty());
        EXPECT_FALSE(run["lastSeen"].get<std::string>().empty());
        json apps = json::object();
        for (const auto& app : run["apps"]) {
            apps[app["pkg"].get<std::string>()] = {app["accounts"], app["removed"], app["back"]};
        }
        EXPECT_EQ(apps, json({{"com.example.notes", {{"ayse@notes"}, false, false}},
                              {"com.example.chat", {{"ali@chat"}, true, false}}}))
            << run.dump();
        EXPECT_EQ(run["signInAgain"], json::array({kGoogle}));
    }
};

TEST_F(CutOffRun, AWizardClosedDuringTheRunIsNamedAtTheNextStart) {
    typical();
    EXPECT_EQ(call("get_cut_off_runs"), json::array());
    auto_continue = false;
    start(kSelected);
    // The clearance is done; the run waits for "Devam Et" and the window is closed.
    ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
    EXPECT_EQ(call("get_cut_off_runs"), json::array()) << "a run under way is not cut off";
    restart();

    auto cut = call("get_cut_off_runs");
    ASSERT_EQ(cut.size(), 1u) << cut;
    expect_cut_off(cut[0], "closed");
    EXPECT_EQ(cut[0]["step"], "operatorPause");

    // Dismissed, it is not shown again, by this wizard nor the next; the phone's next run still
    // takes over what it left.
    EXPECT_EQ(call("dismiss_cut_off_run", {{"id", cut[0]["id"]}}), true);
    EXPECT_EQ(call("get_cut_off_runs"), json::array());
    EXPECT_EQ(call("dismiss_cut_off_run", {{"id", "../../etc/passwd"}}), false);
    restart();
    EXPECT_EQ(call("get_cut_off_runs"), json::array());
    next_run_says_it_all(cut);
}

TEST_F(CutOffRun, AConsoleKilledMidRunIsNamedAtTheNextStart) {
    // The console shares this folder and the lock folder with the wizard of the test.
    lock_dir = dir / "locks";
    restart();
    typical();
    fs::copy_file(TAVELLE_CLI_PATH, dir / "tavelle-cli");
    testing::write_file(dir / "portable", "");
    const auto fifo = dir / "requests";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto command = fmt::format(
        "cd '{0}' || exit 1; TAVELLE_LOCK_DIR='{0}/locks' ./tavelle-cli --session < requests > "
        "session.out 2> session.err & echo $! > cli.pid",
        dir.path().string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Opened once the console reads it, and held open: its end would cancel the run.
    std::ofstream requests(fifo);
    ASSERT_TRUE(requests.good());
    requests << json({{"id", 1}, {"cmd", "start_provisioning"}, {"args", start_args(kSelected)}}).dump()
             << std::endl;
    const pid_t cli = std::stoi(testing::read_file(dir / "cli.pid"));

    // Killed once it has cleared and removed apps and waits for the Google account (real time:
    // the console runs on the real clock).
    ASSERT_TRUE(settle(
        [&] {
            auto text = record_text();
            return text.find(R"("fact":"appRemoved")") != std::string::npos &&
                   text.find(R"("phase":"waitingManual")") != std::string::npos;
        },
        120s)) << testing::read_file(dir / "session.err");
    EXPECT_EQ(call("get_cut_off_runs"), json::array()) << "the console's run is under way";
    ASSERT_EQ(::kill(cli, SIGKILL), 0);
    requests.close();
    // Gone once the kernel has let its locks go (the last of its threads has ended).
    ASSERT_TRUE(settle(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(lock_dir, ec)) {
                auto probe = FileLock::try_acquire(entry.path(), FileLock::Mode::Shared);
                if (!probe || !*probe) return false;
            }
            return true;
        },
        30s));

    auto cut = call("get_cut_off_runs");
    ASSERT_EQ(cut.size(), 1u) << cut;
    // The Google account was still on the phone when the console died: only the notes and chat
    // apps are the run's to name.
    EXPECT_EQ(cut[0]["outcome"], "interrupted");
    EXPECT_EQ(cut[0]["step"], "accounts");
    EXPECT_EQ(cut[0]["signInAgain"], json::array());
    EXPECT_EQ(cut[0]["apps"].size(), 2u) << cut[0].dump();

    // The Google account removed by hand in the next run is that run's own to name.
    next_run_says_it_all(cut);
}

}  // namespace
}  // namespace tavelle::provision
