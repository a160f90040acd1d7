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

asio::awaitable<std::expected<ProcessResult, std::error_code>> run(
    Runtime& rt, std::string script, std::size_t max_output = Process::kMaxOutputBytes,
    pid_t* pid = nullptr) {
    auto p = Process::start(rt, "/bin/sh", {"-c", std::move(script)});
    if (!p) co_return std::unexpected(p.error());
    if (pid) *pid = p->pid();
    co_return co_await p->wait(max_output);
}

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

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto r =
        run_task(runtime, run(runtime, "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->out.size(), 1000000U);
    EXPECT_EQ((*r)->err.size(), 1000000U);
}

TEST_F(ProcessTest, OutputBeyondTheLimitIsTooLongAndEndsTheChild) {
    testing::TempDir dir;
    const auto grandchild = dir / "grandchild";
    struct Case {
        std::string script;
        std::size_t limit;
        bool too_long;
    };
    const Case cases[] = {
        {"head -c 1000 /dev/zero", 1000, false},
        {"head -c 600 /dev/zero; head -c 400 /dev/zero >&2", 1000, false},
        {"head -c 1001 /dev/zero", 1000, true},
        {"head -c 600 /dev/zero; head -c 401 /dev/zero >&2", 1000, true},
        // Without end, on either stream: only the limit ends them.
        {"exec cat /dev/zero", 1 << 20, true},
        {"exec cat /dev/zero >&2", 1 << 20, true},
        {"exec yes", Process::kMaxOutputBytes, true},
        // A process the child started keeps writing after the child is gone: the closed pipe
        // ends it too.
        {"cat /dev/zero & echo $! >'" + grandchild.string() + "'; wait", 1 << 20, true},
    };
    for (const auto& c : cases) {
        pid_t pid = -1;
        auto r = run_task(runtime, run(runtime, c.script, c.limit, &pid));
        ASSERT_TRUE(r) << c.script;
        if (!c.too_long) {
            ASSERT_TRUE(*r) << c.script;
            EXPECT_EQ((*r)->out.size() + (*r)->err.size(), c.limit) << c.script;
            continue;
        }
        ASSERT_FALSE(*r) << c.script;
        EXPECT_EQ(r->error(), output_too_long()) << c.script;
        EXPECT_FALSE(alive(pid)) << c.script << ": the child must be ended and collected";
    }
    const pid_t writer = std::stoi(testing::read_file(grandchild));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !alive(writer) || testing::read_file("/proc/" + std::to_string(writer) + "/stat")
                                         .find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the grandchild still writes";
}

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
        auto p = Process::start(rt, "/bin/sh", {"-c", "sleep 1"});
        started.set_value(p->pid());
        co_await p->wait();
    };
    auto handle =
        spawn(runtime, body(runtime, started), [&](TaskOutcome<void>) { ended.set_value(); });
    pid_t pid = started.get_future().get();
    std::this_thread::sleep_for(50ms);
    handle.abort();
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(alive(pid)) << "the child must not be killed";
    // Once it exits it is collected in the background: no zombie stays behind.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(20ms);
        gone = !alive(pid);
    }
    EXPECT_TRUE(gone) << "child left as a zombie";
}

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
