// Child processes through real programs: output, exit status, signals, standard input, and
// collection of children that outlive their waiter.

#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/test_support.hpp"

namespace tavelle {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Two layers of failure reach the caller: the inner expected holds a start error, while run_task
// wraps it in an outer one for a task that threw or was aborted. The script is taken by value so
// that it lives in the coroutine's frame.
asio::awaitable<std::expected<ProcessResult, std::error_code>> run(Runtime& rt,
                                                                   std::string script) {
    auto p = Process::start(rt, "/bin/sh", {"-c", std::move(script)});
    if (!p) co_return std::unexpected(p.error());
    co_return co_await p->wait();
}

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so this
// turns false only once the child has been reaped.
bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class ProcessTest : public ::testing::Test {
  protected:
    Runtime runtime{2};
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitCode) {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
        std::optional<int> code;
    };
    // In the TERM case $$ is the shell's own pid, so it dies by a signal and has no exit code to
    // report, hence nullopt rather than a number.
    const Case cases[] = {
        {"printf 'a\\nb'", "a\nb", "", 0},
        {"echo oops >&2; exit 3", "", "oops\n", 3},
        {"printf x; printf y >&2", "x", "y", 0},
        {"kill -TERM $$", "", "", std::nullopt},
        // Standard input is /dev/null, so a reader ends at once instead of hanging.
        {"cat; echo done", "done\n", "", 0},
    };
    for (const auto& c : cases) {
        auto r = run_task(runtime, run(runtime, c.script));
        ASSERT_TRUE(r) << c.script;
        ASSERT_TRUE(*r) << c.script;
        EXPECT_EQ((*r)->out, c.out) << c.script;
        EXPECT_EQ((*r)->err, c.err) << c.script;
        EXPECT_EQ((*r)->exit_code, c.code) << c.script;
    }
}

// Each head writes far more than a pipe holds (64 KiB by default on Linux), so the child blocks
// unless its output is drained while it runs. Waiting for the exit before reading would never end.
TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto r =
        run_task(runtime, run(runtime, "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->out.size(), 1000000U);
    EXPECT_EQ((*r)->err.size(), 1000000U);
}

// A program that can't be executed is reported by start itself, with the system's ENOENT, and not
// later as an exit code.
TEST_F(ProcessTest, MissingProgramIsAStartError) {
    auto p = Process::start(runtime, "/nonexistent/tavelle-adb", {});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().value(), ENOENT);
}

TEST_F(ProcessTest, AbortedWaiterLeavesTheChildRunningThenReapsIt) {
    std::promise<pid_t> started;
    std::promise<void> ended;
    // The coroutine takes what it uses as parameters: a capturing lambda would be gone by the
    // time the coroutine runs.
    auto body = [](Runtime& rt, std::promise<pid_t>& started) -> asio::awaitable<void> {
        // One second is well past the abort below and well within the ten seconds allowed for the
        // reaping.
        auto p = Process::start(rt, "/bin/sh", {"-c", "sleep 1"});
        started.set_value(p->pid());
        co_await p->wait();
    };
    auto handle =
        spawn(runtime, body(runtime, started), [&](TaskOutcome<void>) { ended.set_value(); });
    pid_t pid = started.get_future().get();
    // The pid is published before the wait begins, so this pause gives the coroutine time to reach
    // it.
    std::this_thread::sleep_for(50ms);
    handle.abort();
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(alive(pid)) << "the child must not be killed";
    // Once it exits it is collected in the background: no zombie stays behind.
    bool gone = false;
    // 500 rounds of 20 ms give the background collection ten seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(20ms);
        gone = !alive(pid);
    }
    EXPECT_TRUE(gone) << "child left as a zombie";
}

// The file in a exists but is not executable, so the search passes over it and takes b, which
// comes before the equally good c. A list with only a, or an empty one, finds nothing.
TEST(FindOnPath, FindsExecutablesOnlyInOrder) {
    testing::TempDir dir;
    testing::write_file(dir / "a" / "tool", "#!/bin/sh\n", false);
    testing::write_file(dir / "b" / "tool", "#!/bin/sh\n", true);
    testing::write_file(dir / "c" / "tool", "#!/bin/sh\n", true);
    auto list = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
    EXPECT_EQ(find_on_path("tool", list), (dir / "b" / "tool").string());
    EXPECT_EQ(find_on_path("tool", (dir / "a").string()), std::nullopt);
    EXPECT_EQ(find_on_path("tool", ""), std::nullopt);
}

}  // namespace
}  // namespace tavelle
