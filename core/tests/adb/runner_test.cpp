// The adb runner against shell scripts standing in for adb: every edge case through a real child.

#include "adb/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "lib/core_texts.hpp"
#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle::adb {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using testing::TempDir;

// Each test gets its own temporary folder, a runtime and a runner that can find adb in two places:
// platform-tools under that folder, where the fake is installed, and the folder given as the
// search path. The tests swap the script behind adb and compare what comes back. Declaration order
// matters, because the runner is built from the folder and the runtime and must be destroyed
// before them.
class RunnerTest : public ::testing::Test {
  protected:
    TempDir dir;
    Runtime runtime{2};
    // PATH holds only an empty folder unless a test puts something there.
    AdbRunner runner{runtime, {.exe_dir = dir.path(), .search_path = (dir / "empty").string()}};

    // Two layers of failure are told apart here. A task that did not complete becomes an
    // exception, while a command that failed stays inside the AdbResult, so tests can compare
    // either its text or its error directly. The timeout is in seconds.
    AdbResult run(std::vector<std::string> args, std::optional<std::string> serial = std::nullopt,
                  std::uint64_t timeout = 20) {
        auto r = run_task(runtime, runner.run_adb(std::move(serial), std::move(args), timeout));
        if (!r) throw std::runtime_error(r.error().what);
        return *r;
    }
};

TEST_F(RunnerTest, OutputTextFollowsHowTheChildEnded) {
    // A plain string as the expected value stands for the success side of AdbResult, so even exit
    // code 1 counts as output and not as an error.
    struct Case {
        const char* name;
        const char* script;
        AdbResult expected;
    };
    const std::string silent_1 =
        "[adb çıktı vermeden başarısız oldu, çıkış kodu: 1 - muhtemelen USB/kablosuz bağlantı "
        "aktarım sırasında koptu]";
    // A child ended by a signal has no exit code, so the word "bilinmiyor" stands where the number
    // would be.
    const std::string silent_signal =
        "[adb çıktı vermeden başarısız oldu, çıkış kodu: bilinmiyor - muhtemelen USB/kablosuz "
        "bağlantı aktarım sırasında koptu]";
    // Blank output counts as silence only for the failure message: a lone newline with exit 1
    // gives the message, but a newline followed by "x" on stderr is kept as "\nx". The last
    // expected value is split into two literals because a hex escape takes in every hex digit
    // after it, and "b" is one.
    const Case cases[] = {
        {"error line and exit 1 is output", "echo 'error: device offline' >&2; exit 1",
         "error: device offline\n"},
        {"silent exit 1", "exit 1", silent_1},
        {"only blanks, exit 1", "printf ' \\n'; printf '\\t' >&2; exit 1", silent_1},
        {"silent exit 0 is empty", "exit 0", ""},
        {"newline then stderr", "printf '\\n'; printf x >&2", "\nx"},
        {"stdout kept untrimmed", "printf '  device  \\n\\n'", "  device  \n\n"},
        {"blank stderr dropped", "printf out; printf '  ' >&2", "out"},
        {"killed by a signal", "kill -KILL $$", silent_signal},
        {"invalid UTF-8 replaced", "printf 'a\\377b\\303'",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Replaces the previous script; this works with the same runner because adb is located
        // again on each call.
        testing::install_fake_adb(dir.path(), c.script);
        EXPECT_EQ(run({"x"}), c.expected) << c.name;
    }
}

// A keeper that brings the phone back (or not) at once, counting what it was told.
struct FakeKeeper : LinkKeeper {
    bool comes_back = true;
    int asked = 0;
    std::vector<std::optional<std::string>> starts;
    asio::awaitable<bool> bring_back(std::string) override {
        ++asked;
        co_return comes_back;
    }
    void server_started(const std::optional<std::string>& other_version) override {
        starts.push_back(other_version);
    }
};

TEST_F(RunnerTest, ACommandTheServerDidNotDeliverGoesAgainOnceTheKeeperHasThePhoneBack) {
    // The first call finds a fresh server that does not know the phone; later calls reach it.
    auto calls = dir / "calls";
    testing::install_fake_adb(
        dir.path(), "echo x >> '" + calls.string() + "'\n"
                    "if [ \"$(wc -l < '" + calls.string() + "')\" -eq 1 ]; then\n"
                    "  echo '* daemon not running; starting now at tcp:5037' >&2\n"
                    "  echo '* daemon started successfully' >&2\n"
                    "  echo \"error: device '$2' not found\" >&2; exit 1\n"
                    "fi\n"
                    "echo answered");
    auto keeper = std::make_shared<FakeKeeper>();
    {
        auto hold = runner.keep_linked("R1", keeper);
        EXPECT_EQ(run({"shell", "pm list packages"}, "R1"), "answered\n");
        EXPECT_EQ(keeper->asked, 1);
        EXPECT_EQ(testing::read_file(calls), "x\nx\n");
        EXPECT_EQ(keeper->starts, std::vector<std::optional<std::string>>{std::nullopt});
    }
    // Without a hold, the answer is handed on as adb gave it, without the server's lines.
    std::filesystem::remove(calls);
    EXPECT_EQ(run({"shell", "true"}, "R1"), "error: device 'R1' not found\n");
    EXPECT_EQ(keeper->asked, 1);

    // A keeper that cannot bring it back: one call, the answer as it came.
    std::filesystem::remove(calls);
    keeper->comes_back = false;
    auto hold = runner.keep_linked("R1", keeper);
    EXPECT_EQ(run({"shell", "true"}, "R1"), "error: device 'R1' not found\n");
    EXPECT_EQ(keeper->asked, 2);
    EXPECT_EQ(testing::read_file(calls), "x\n");
    // Another phone's commands are not the keeper's.
    std::filesystem::remove(calls);
    EXPECT_EQ(run({"shell", "true"}, "R2"), "error: device 'R2' not found\n");
    EXPECT_EQ(keeper->asked, 2);
}

TEST_F(RunnerTest, OnlyAnswersThatNeverReachedThePhoneGoAgain) {
    auto keeper = std::make_shared<FakeKeeper>();
    auto hold = runner.keep_linked("R1", keeper);
    // The phone answered before adb complained: sending it again could repeat a change.
    testing::install_fake_adb(dir.path(),
                              "echo Success; echo \"error: device 'R1' not found\" >&2; exit 1");
    EXPECT_EQ(run({"shell", "pm uninstall x"}, "R1"), "Success\nerror: device 'R1' not found\n");
    // Another version's server replaced: told, with its version, and kept out of the output.
    testing::install_fake_adb(
        dir.path(), "echo \"adb server version (40) doesn't match this client (41); killing...\" >&2\n"
                    "echo '* daemon started successfully' >&2; echo 1");
    EXPECT_EQ(run({"devices"}), "1\n");
    EXPECT_EQ(keeper->asked, 0);
    EXPECT_EQ(keeper->starts, std::vector<std::optional<std::string>>{"40"});
    // A phone that is never found is asked for a bounded number of times.
    testing::install_fake_adb(dir.path(), "echo \"error: device 'R1' not found\" >&2; exit 1");
    EXPECT_EQ(run({"shell", "true"}, "R1"), "error: device 'R1' not found\n");
    EXPECT_EQ(keeper->asked, 5);
}

// After another program restarted the server, each client refuses a command for the Wi-Fi phone
// in its own words (recorded in core/tests/adb/clients/): adb 34's "adb: device '...' not found"
// goes again once the phone is back, exactly as adb 29's "error: device '...' not found" does;
// so does a command to a phone that went away as it reached it ("error: closed").
TEST_F(RunnerTest, RecordedRefusalsOfBothClientsGoAgainOnceThePhoneIsBack) {
    const std::filesystem::path fixtures =
        std::filesystem::path(TAVELLE_SOURCE_DIR) / "core/tests/adb/clients";
    const std::string serial = "127.0.0.1:40801";
    for (const char* name : {"not_found_shell", "not_found_get_state", "not_found_pull",
                             "not_found_install", "not_found_uninstall", "offline_shell",
                             "no_devices", "closed_shell", "closed_pull", "closed_install"}) {
        std::ifstream in(fixtures / (std::string(name) + ".json"));
        std::stringstream text;
        text << in.rdbuf();
        const auto fixture = nlohmann::json::parse(text.str());
        for (const auto& [client, said] : fixture.at("clients").items()) {
            // A client that never ended on its own (status null: adb 29's uninstall waits for
            // the phone) sleeps on, far past the call's time-out.
            auto ended_as = [](const nlohmann::json& status) {
                return status.is_null() ? std::string("exec sleep 300")
                                        : "exit " + std::to_string(status.get<int>());
            };
            const auto out = dir / "out";
            const auto err = dir / "err";
            const auto calls = dir / "calls";
            std::ofstream(out) << said.at("stdout").get<std::string>();
            std::ofstream(err) << said.at("stderr").get<std::string>();
            std::filesystem::remove(calls);
            // The first call meets the new server; the second reaches the phone.
            testing::install_fake_adb(
                dir.path(), "echo x >> '" + calls.string() + "'\n"
                            "if [ \"$(wc -l < '" + calls.string() + "')\" -eq 1 ]; then\n"
                            "  cat '" + out.string() + "'; cat '" + err.string() + "' >&2\n"
                            "  " + ended_as(said.at("status")) + "\n"
                            "fi\n"
                            "echo answered");
            auto keeper = std::make_shared<FakeKeeper>();
            auto hold = runner.keep_linked(serial, keeper);
            EXPECT_EQ(run({"shell", "true"}, serial, 60), "answered\n")
                << name << ", adb " << client;
            EXPECT_EQ(keeper->asked, 1) << name << ", adb " << client;
        }
    }
}

// adb 29's `uninstall` for a phone a new server does not know yet refuses, then waits for it for
// as long as it takes (and would uninstall whenever the phone came back):
//   error: device '127.0.0.1:40801' not found
//   - waiting for device -
// The runner ends it, and what it started, as soon as it says so, and answers with the refusal
// alone, long before the call's time-out; with a keeper the command goes again once the phone is
// back. A wait after anything from the phone is no refusal and is not ended.
TEST_F(RunnerTest, AnAdbThatWaitsForThePhoneIsEndedAndAnswersAsNotFound) {
    const auto pids = dir / "pids";
    const auto calls = dir / "calls";
    const std::string not_found = "error: device 'R1' not found\n";
    struct Case {
        const char* name;
        std::string prints;  // shell commands
        AdbResult answer;
    };
    const Case cases[] = {
        {"adb 29's two lines on standard error",
         "echo \"error: device '$2' not found\" >&2; echo '- waiting for device -' >&2", not_found},
        {"after a server start, in one write",
         "printf '* daemon not running; starting now at tcp:5037\\n* daemon started "
         "successfully\\nerror: device %s not found\\n- waiting for device -\\r\\n' \"'$2'\" >&2",
         not_found},
        {"the wait alone, on standard output", "echo '- waiting for device -'", not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(calls);
        // The first call meets the new server and would wait for ever (a process of its own
        // waiting beside it); the second reaches the phone.
        testing::install_fake_adb(dir.path(), "echo x >> '" + calls.string() +
                                                  "'\n"
                                                  "if [ \"$(wc -l < '" +
                                                  calls.string() +
                                                  "')\" -eq 1 ]; then\n"
                                                  "  sleep 300 & echo $$ $! > '" +
                                                  pids.string() +
                                                  "'\n"
                                                  "  " +
                                                  c.prints +
                                                  "\n"
                                                  "  wait; exit 1\n"
                                                  "fi\n"
                                                  "echo Success");
        // Without a keeper the refusal is the answer.
        EXPECT_EQ(run({"uninstall", "com.example.chat"}, "R1", 60), c.answer);
        std::istringstream ids(testing::read_file(pids));
        pid_t child = -1, beside = -1;
        ids >> child >> beside;
        EXPECT_NE(::kill(child, 0), 0) << "ended and collected";
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = ::kill(beside, 0) != 0 ||
                   testing::read_file("/proc/" + std::to_string(beside) + "/stat").find(") Z ") !=
                       std::string::npos;
            if (!gone) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << "a process the waiting adb started is left behind";
        // With a keeper, the command goes again once the phone is back.
        std::filesystem::remove(calls);
        auto keeper = std::make_shared<FakeKeeper>();
        auto hold = runner.keep_linked("R1", keeper);
        EXPECT_EQ(run({"uninstall", "com.example.chat"}, "R1", 60), "Success\n");
        EXPECT_EQ(keeper->asked, 1);
        EXPECT_EQ(testing::read_file(calls), "x\nx\n");
    }
    // The phone answered before adb said it waits: no refusal, so it is not ended, and nothing
    // goes again.
    auto keeper = std::make_shared<FakeKeeper>();
    auto hold = runner.keep_linked("R1", keeper);
    testing::install_fake_adb(dir.path(),
                              "echo Success; echo '- waiting for device -' >&2; sleep 0.2; exit 1");
    EXPECT_EQ(run({"uninstall", "x"}, "R1"), "Success\n");
    // Look-alikes are no wait: the call ends on its own, with its own words.
    testing::install_fake_adb(dir.path(),
                              "echo '- waiting for device -x' >&2; echo ' - waiting for' >&2; "
                              "sleep 0.2; exit 1");
    EXPECT_EQ(run({"uninstall", "x"}, "R1"), "- waiting for device -x\n - waiting for\n");
    EXPECT_EQ(keeper->asked, 0);
}

// The serial contains a space on purpose: it must reach adb as one argument after -s. Without a
// serial, no -s appears at all.
TEST_F(RunnerTest, SerialComesFirstAsTwoArguments) {
    testing::install_fake_adb(dir.path(), R"(for a in "$@"; do printf '[%s]' "$a"; done)");
    EXPECT_EQ(run({"shell", "getprop ro.product.model"}, "R58M 1"),
              "[-s][R58M 1][shell][getprop ro.product.model]");
    EXPECT_EQ(run({"devices", "-l"}), "[devices][-l]");
}

// The script's cat returns only at end of input, so a child left with an open stdin would hang
// until the timeout instead of printing "end".
TEST_F(RunnerTest, ChildGetsTheMdnsVariableAndNoInput) {
    testing::install_fake_adb(dir.path(), R"(printf '%s|' "$ADB_MDNS_OPENSCREEN"; cat; echo end)");
    EXPECT_EQ(run({}), "1|end\n");
}

TEST_F(RunnerTest, PlatformToolsBesideTheExecutableWinsOverPath) {
    // The PATH copy has to be proven usable first; otherwise the second result would not show that
    // platform-tools takes precedence.
    testing::write_file(dir / "empty" / "adb", "#!/bin/sh\necho from-path\n", true);
    EXPECT_EQ(run({}), "from-path\n");
    testing::install_fake_adb(dir.path(), "echo from-platform-tools");
    EXPECT_EQ(run({}), "from-platform-tools\n") << "located anew on every call";
}

TEST_F(RunnerTest, NoAdbAnywhereIsAStartError) {
    EXPECT_EQ(run({"devices"}),
              std::unexpected(std::string("adb başlatılamadı: No such file or directory")));
    // Present but not executable: the start itself fails with the system's text.
    testing::write_file(dir / "platform-tools" / "adb", "#!/bin/sh\n", false);
    // The text changes from a missing file to a refused one, which shows that the file in
    // platform-tools was found and tried.
    EXPECT_EQ(run({"devices"}),
              std::unexpected(std::string("adb başlatılamadı: Permission denied")));
}

TEST_F(RunnerTest, AnAnswerLongerThanTheLimitIsTooLong) {
    const AdbResult too_long = std::unexpected(std::string(texts::kOutputTooLong));
    // The default limit holds for every call: a child that never stops writing is ended.
    testing::install_fake_adb(dir.path(), "exec cat /dev/zero");
    EXPECT_EQ(run({"shell", "dumpsys account"}), too_long);
    // A call may ask for less.
    testing::install_fake_adb(dir.path(), "head -c 5000 /dev/zero | tr '\\0' x");
    auto shell = [&](std::size_t limit) {
        return *run_task(runtime, runner.adb_shell("S", "x", 20, limit));
    };
    EXPECT_EQ(shell(4999), too_long);
    EXPECT_EQ(shell(5000), std::string(5000, 'x'));
    EXPECT_EQ(*run_task(runtime, runner.adb_shell_ended_on_abort("S", "x", 20, 100)), too_long);
}

// An adb that hangs past its time-out (a phone that never answers an uninstall) would carry the
// command out later, behind the run's back: it is ended with what it started, before the
// time-out is answered, and collected.
TEST_F(RunnerTest, ACommandThatTimesOutIsEndedWithWhatItStarted) {
    const auto pids = dir / "pids";
    // It ignores SIGTERM: ending it must not rest on its good will.
    testing::install_fake_adb(dir.path(), "trap '' TERM HUP\nsleep 300 & echo $$ $! > '" +
                                              pids.string() + "'\nwait");
    for (auto call : {&AdbRunner::adb_shell, &AdbRunner::adb_shell_ended_on_abort}) {
        std::filesystem::remove(pids);
        EXPECT_EQ(*run_task(runtime, (runner.*call)("R1", "pm uninstall com.example.chat", 1,
                                                    Process::kMaxOutputBytes)),
                  std::unexpected(std::string("Komut zaman aşımı (1s)")));
        std::istringstream ids(testing::read_file(pids));
        pid_t child = -1, beside = -1;
        ids >> child >> beside;
        ASSERT_GT(child, 0);
        // Ended by the time the answer came; then collected by the reaper.
        EXPECT_TRUE(testing::read_file("/proc/" + std::to_string(child) + "/stat").find(") Z ") !=
                        std::string::npos ||
                    ::kill(child, 0) != 0)
            << "the timed-out adb is still running";
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = (::kill(child, 0) != 0) &&
                   (::kill(beside, 0) != 0 ||
                    testing::read_file("/proc/" + std::to_string(beside) + "/stat").find(") Z ") !=
                        std::string::npos);
            if (!gone) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << "the timed-out adb, or a process it started, is left behind";
    }
}

TEST_F(RunnerTest, PullReadsTheLocalCopyAndRemovesIt) {
    // Copies the "remote" file (a local path here) to the requested local path, like adb pull.
    testing::install_fake_adb(
        dir.path(),
        R"(shift 2; [ "$1" = pull ] || exit 9; cp "$2" "$3" 2>/dev/null || { echo "adb: error: failed to stat remote object '$2': No such file or directory" >&2; exit 1; }; echo "$2: 1 file pulled")");
    // The fake drops "-s SERIAL" with shift 2, leaving "pull", the remote path and the local path
    // as its three arguments.
    testing::write_file(dir / "phone" / "export.json", R"([{"package":"com.whatsapp"}])");
    auto r =
        run_task(runtime, runner.pull_text("SERIAL", (dir / "phone" / "export.json").string()));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, AdbResult(R"([{"package":"com.whatsapp"}])"));

    // The fake exits 1 without creating the local file, so the error comes from trying to read
    // that file.
    auto missing = run_task(runtime, runner.pull_text("SERIAL", "/sdcard/nothing.json"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::unexpected(std::string("No such file or directory")))
        << "the desktop's read error, not adb's message";

    auto leftovers = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        auto name = e.path().filename().string();
        // Matching on this process's pid keeps files of other test processes out of the count.
        if (name.starts_with("tavelle_pull_" + std::to_string(::getpid()) + "_")) ++leftovers;
    }
    EXPECT_EQ(leftovers, 0);
}

TEST_F(RunnerTest, ConcurrentPullsNeverShareAFile) {
    // Each pull sleeps a little before copying, so the calls overlap.
    testing::install_fake_adb(dir.path(), R"(shift 2; sleep 0.2; cp "$2" "$3")");
    // Sized once and never resized, because the callbacks hold a reference to the vector and each
    // fills its own slot.
    std::vector<std::promise<TaskOutcome<AdbResult>>> promises(6);
    for (int i = 0; i < 6; ++i) {
        testing::write_file(dir / "phone" / std::to_string(i), "file " + std::to_string(i));
        spawn(runtime, runner.pull_text("S", (dir / "phone" / std::to_string(i)).string()),
              [&promises, i](TaskOutcome<AdbResult> r) { promises[i].set_value(std::move(r)); });
    }
    for (int i = 0; i < 6; ++i) {
        auto r = promises[i].get_future().get();
        ASSERT_TRUE(r);
        // Every source has different content, so two pulls sharing a local name would show up as
        // the wrong number here.
        EXPECT_EQ(*r, AdbResult("file " + std::to_string(i)));
    }
}

TEST(PullText, InvalidUtf8IsTheReadErrorAndTheLocalCopyStays) {
    TempDir dir;
    Runtime runtime(2, std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance));
    AdbRunner runner(runtime, {.exe_dir = dir.path(), .search_path = (dir / "empty").string()});
    testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1"}]})");
    // The octal escape \377 is the byte 0xFF, which cannot occur in valid UTF-8.
    testing::write_file(dir / "latin1.txt", "ok\377");
    auto pushed = run_task(
        runtime, runner.adb_device(
                     "R1", argv("push", (dir / "latin1.txt").string(), "/sdcard/latin1.txt"), 30));
    ASSERT_TRUE(pushed && *pushed) << "the file could not be put on the simulated phone";

    auto r = run_task(runtime, runner.pull_text("R1", "/sdcard/latin1.txt"));
    ASSERT_TRUE(r);
    // Unlike command output, where invalid bytes are replaced, pulled text with such bytes is
    // refused as a whole.
    EXPECT_EQ(*r, std::unexpected(std::string("stream did not contain valid UTF-8")));

    // The copy the pull made stays where it was written, as it was written.
    std::optional<std::filesystem::path> local;
    std::istringstream journal(testing::sim_journal(dir.path()));
    for (std::string line; std::getline(journal, line);) {
        auto argv = nlohmann::json::parse(line)["argv"];
        // A pull has five arguments: -s, the serial, pull, the remote path and the local path.
        // Index 4 is therefore the file to look for.
        if (argv.size() == 5 && argv[2] == "pull") local = argv[4].get<std::string>();
    }
    ASSERT_TRUE(local.has_value()) << "no pull reached the phone";
    EXPECT_EQ(testing::read_file(*local), "ok\377");
    // The failed read leaves the copy behind, so the test has to delete it.
    std::filesystem::remove(*local);
}

// adb_shell hands the whole command line over as a single argument, leaving the phone's shell to
// split it, while adb_device passes each list item separately.
TEST(AdbHelpers, ShellAndDeviceKeepTheirArgumentsApart) {
    TempDir dir;
    Runtime runtime(2);
    testing::install_fake_adb(dir.path(), R"(for a in "$@"; do printf '[%s]' "$a"; done)");
    AdbRunner runner(runtime, {.exe_dir = dir.path()});
    auto shell = run_task(runtime, runner.adb_shell("S1", "pm path 'com.x' 2>/dev/null", 10));
    ASSERT_TRUE(shell);
    EXPECT_EQ(*shell, AdbResult("[-s][S1][shell][pm path 'com.x' 2>/dev/null]"));
    auto device =
        run_task(runtime, runner.adb_device("S1", {"shell", "getprop", "sys.boot_completed"}, 10));
    ASSERT_TRUE(device);
    EXPECT_EQ(*device, AdbResult("[-s][S1][shell][getprop][sys.boot_completed]"));
}

}  // namespace
}  // namespace tavelle::adb
