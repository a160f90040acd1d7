// Child processes through real programs: output (whole or by lines), exit status, signals,
// standard input (/dev/null or a pipe), standard error sent away, the process group, and
// collection of children that outlive their waiter.

#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A child's output by lines, as the child writes them.
struct Lines {
    std::vector<std::string> seen;
    ProcessResult result;
};

asio::awaitable<std::expected<Lines, std::error_code>> run_lines(
    Runtime& rt, std::string script, ProcessOptions options = {},
    std::size_t max_output = Process::kMaxOutputBytes) {
    auto p = Process::start(rt, "/bin/sh", {"-c", std::move(script)}, options);
    if (!p) co_return std::unexpected(p.error());
    Lines lines;
    auto result = co_await p->wait_lines(
        [&](std::string_view line) { lines.seen.emplace_back(line); }, max_output);
    if (!result) co_return std::unexpected(result.error());
    lines.result = std::move(*result);
    co_return lines;
}

TEST_F(ProcessTest, LinesArriveWholeAndInOrder) {
    struct Case {
        std::string script;
        std::vector<std::string> lines;
        std::string err;
        std::optional<int> code;
    };
    const std::string long_line(100000, 'x');
    const Case cases[] = {
        {"printf 'a\\nb\\n'", {"a", "b"}, "", 0},
        // Empty lines are lines; a carriage return stays on its line.
        {"printf '\\n\\nc\\r\\n'", {"", "", "c\r"}, "", 0},
        // A last piece without its line feed is no line.
        {"printf 'a\\ncut'", {"a"}, "", 0},
        {"printf 'one\\n'; echo oops >&2; exit 4", {"one"}, "oops\n", 4},
        // A line written in pieces, and one longer than any single read.
        {"printf 'ab'; sleep 0.05; printf 'c\\nd\\n'", {"abc", "d"}, "", 0},
        {"head -c 100000 /dev/zero | tr '\\0' x; echo; echo end", {long_line, "end"}, "", 0},
        {"kill -TERM $$", {}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = run_task(runtime, run_lines(runtime, c.script));
        ASSERT_TRUE(r) << c.script;
        ASSERT_TRUE(*r) << c.script;
        EXPECT_EQ((*r)->seen, c.lines) << c.script;
        EXPECT_EQ((*r)->result.out, "") << c.script;
        EXPECT_EQ((*r)->result.err, c.err) << c.script;
        EXPECT_EQ((*r)->result.exit_code, c.code) << c.script;
    }
}

// A child that answers each line of its input: every answer must reach the waiter while the
// child still runs, since the next line is only written once the answer is in.
TEST_F(ProcessTest, LinesArriveWhileTheChildRunsAndItsInputEndsItsRun) {
    auto body = [](Runtime& rt) -> asio::awaitable<std::expected<Lines, std::error_code>> {
        auto p = Process::start(rt, "/bin/sh",
                                {"-c", "while read line; do echo \"got $line\"; done; echo bye"},
                                {.input_pipe = true});
        if (!p) co_return std::unexpected(p.error());
        auto input = p->take_input();
        EXPECT_TRUE(input);
        EXPECT_FALSE(p->take_input()) << "the input is handed over once";
        auto write_line = [&](std::string_view text) {
            std::string line = std::string(text) + "\n";
            EXPECT_EQ(::write(input.get(), line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
        };
        Lines lines;
        write_line("1");
        auto result = co_await p->wait_lines([&](std::string_view line) {
            lines.seen.emplace_back(line);
            if (line == "got 1") write_line("2");
            if (line == "got 2") input.reset();  // the end of its input ends the loop
        });
        if (!result) co_return std::unexpected(result.error());
        lines.result = std::move(*result);
        co_return lines;
    };
    auto r = run_task(runtime, body(runtime), 20s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->seen, (std::vector<std::string>{"got 1", "got 2", "bye"}));
    EXPECT_EQ((*r)->result.exit_code, 0);
}

TEST_F(ProcessTest, WithoutAnInputPipeThereIsNoInputToTake) {
    auto p = Process::start(runtime, "/bin/true", {});
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->take_input());
    auto r = run_task(runtime, p->wait());
    ASSERT_TRUE(r && *r);
}

TEST_F(ProcessTest, DiscardedErrorsNeitherArriveNorHoldTheChildUp) {
    // A megabyte to standard error would fill a pipe nobody reads; /dev/null takes it all.
    auto r = run_task(runtime,
                      run_lines(runtime, "echo oops >&2; head -c 1000000 /dev/zero >&2; echo done",
                                {.discard_errors = true}, 1000));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->seen, (std::vector<std::string>{"done"}));
    EXPECT_EQ((*r)->result.err, "");
    using Whole = std::expected<ProcessResult, std::error_code>;
    auto whole_output = [](Runtime& rt) -> asio::awaitable<Whole> {
        auto p = Process::start(rt, "/bin/sh", {"-c", "echo out; echo oops >&2"},
                                {.discard_errors = true});
        if (!p) co_return std::unexpected(p.error());
        co_return co_await p->wait();
    };
    auto whole = run_task(runtime, whole_output(runtime));
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->out, "out\n");
    EXPECT_EQ((*whole)->err, "");
}

// What is held at once is bounded: standard error and the line not yet ended, never the lines
// already handed over.
TEST_F(ProcessTest, ALineBeyondTheLimitIsTooLongAndEndsTheChild) {
    struct Case {
        std::string script;
        bool too_long;
    };
    const Case cases[] = {
        // Many lines, far more than the limit in all.
        {"i=0; while [ $i -lt 200 ]; do echo 0123456789; i=$((i+1)); done", false},
        {"head -c 999 /dev/zero | tr '\\0' x; echo", false},
        {"head -c 1001 /dev/zero", true},
        {"head -c 600 /dev/zero | tr '\\0' x; head -c 401 /dev/zero >&2", true},
        {"exec cat /dev/zero", true},
    };
    for (const auto& c : cases) {
        auto r = run_task(runtime, run_lines(runtime, c.script, {}, 1000));
        ASSERT_TRUE(r) << c.script;
        if (!c.too_long) {
            EXPECT_TRUE(*r) << c.script;
            continue;
        }
        ASSERT_FALSE(*r) << c.script;
        EXPECT_EQ(r->error(), output_too_long()) << c.script;
    }
}

// The child leads a group of its own only when asked: a Ctrl-C at the terminal goes to the
// foreground group, this process's.
TEST_F(ProcessTest, AProcessGroupOfItsOwnOnlyWhenAsked) {
    for (bool own : {false, true}) {
        auto p = Process::start(runtime, "/bin/sh", {"-c", "read line"},
                                {.input_pipe = true, .own_group = own});
        ASSERT_TRUE(p);
        // It waits for its input, so it is still there to be asked about.
        const pid_t group = ::getpgid(p->pid());
        EXPECT_EQ(group, own ? p->pid() : ::getpgrp()) << own;
        auto input = p->take_input();
        input.reset();
        auto r = run_task(runtime, p->wait());
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((*r)->exit_code, 1) << "read at the end of its input";
    }
}

// A child dropped with its input pipe still held reads to its end, ends and is collected.
TEST_F(ProcessTest, ADroppedChildGetsTheEndOfItsInputAndIsReaped) {
    pid_t pid = -1;
    {
        auto p = Process::start(runtime, "/bin/cat", {}, {.input_pipe = true});
        ASSERT_TRUE(p);
        pid = p->pid();
    }
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(20ms);
        gone = !alive(pid);
    }
    EXPECT_TRUE(gone) << "cat still waits for its input, or was left as a zombie";
}

// A child that closes its output and runs on: its exit is waited for, then its code is read.
TEST_F(ProcessTest, AChildThatClosesItsOutputIsStillWaitedFor) {
    auto r = run_task(runtime, run(runtime, "echo out; echo err >&2; exec >&- 2>&-; sleep 0.3; "
                                            "exit 3"));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->out, "out\n");
    EXPECT_EQ((*r)->err, "err\n");
    EXPECT_EQ((*r)->exit_code, 3);
}

// A wait with a deadline, on the system clock (its own timer among the child's descriptors) and
// on a manual clock (a sleep raced against the wait): a child that ends first is answered as by
// wait(); one that runs past the deadline is left running and reaped once it exits. (The manual
// clock jumps to the deadline unless the child is marked as work outside, as the runner does.)
TEST(ProcessDeadline, EndsTheWaitButNotTheChild) {
    struct Case {
        const char* name;
        std::shared_ptr<Clock> clock;
    };
    const Case cases[] = {
        {"system clock", std::make_shared<SystemClock>()},
        {"manual clock", std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance)},
    };
    using Waited = std::optional<std::expected<ProcessResult, std::error_code>>;
    auto wait_until = [](Runtime& rt, std::string script, std::chrono::milliseconds in,
                         bool outside, pid_t* pid) -> asio::awaitable<Waited> {
        std::optional<OutsideWork> marked;
        if (outside) marked.emplace(rt.clock());
        auto p = Process::start(rt, "/bin/sh", {"-c", std::move(script)});
        if (pid) *pid = p->pid();
        co_return co_await p->wait_until(rt.clock(), rt.clock().now() + in);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime runtime(2, c.clock);
        auto quick =
            run_task(runtime, wait_until(runtime, "echo done; exit 4", 10s, true, nullptr));
        ASSERT_TRUE(quick && *quick && **quick);
        EXPECT_EQ((**quick)->out, "done\n");
        EXPECT_EQ((**quick)->exit_code, 4);
        // A deadline already past ends the wait at once.
        for (auto in : {200ms, -1000ms}) {
            pid_t pid = -1;
            auto slow = run_task(runtime, wait_until(runtime, "sleep 1", in, false, &pid));
            ASSERT_TRUE(slow);
            EXPECT_FALSE(*slow) << "the deadline ends the wait";
            EXPECT_TRUE(alive(pid)) << "the child must not be killed";
            bool gone = false;
            for (int i = 0; i < 500 && !gone; ++i) {
                std::this_thread::sleep_for(20ms);
                gone = !alive(pid);
            }
            EXPECT_TRUE(gone) << "child left as a zombie";
        }
    }
}

// A process of the group, or its zombie that nobody collects, is gone for good.
bool ended(pid_t pid) {
    if (!alive(pid)) return true;
    return testing::read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") !=
           std::string::npos;
}

// A watch sees each read as it arrives, on either stream and on both clocks' waits; the one that
// says stop ends the child, and with a group of its own every process in it, at once: the answer
// is what was read until then, and nothing is left to act later. A watch that never says stop
// changes nothing.
TEST(ProcessWatch, EndsTheChildAndItsGroupAtOnceWithWhatWasRead) {
    testing::TempDir dir;
    const auto pids = dir / "pids";
    struct Case {
        const char* name;
        std::string script;
        bool own_group;
        bool on_err;
    };
    // Each prints its line, then would sleep far past any test's bound.
    const Case cases[] = {
        {"standard error, own group", "echo before >&2; echo STOP >&2", true, true},
        {"standard output, own group", "echo before; echo STOP", true, false},
        {"standard error, this process's group", "echo before >&2; echo STOP >&2", false, true},
    };
    const Process::Watch stop_at = [](const Process::Arrived& a) {
        const auto grown = a.on_err ? a.err : a.out;
        return grown.substr(grown.size() - a.fresh).find("STOP\n") != std::string_view::npos;
    };
    for (auto clock :
         {std::shared_ptr<Clock>(std::make_shared<SystemClock>()),
          std::shared_ptr<Clock>(std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance))}) {
        Runtime runtime(2, clock);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A grandchild in the child's group sleeps too; the child waits for it.
            const std::string script =
                "sleep 300 & echo $$ $! > '" + pids.string() + "'; " + c.script + "; wait";
            auto waited = [&]()
                -> asio::awaitable<std::optional<std::expected<ProcessResult, std::error_code>>> {
                OutsideWork outside(runtime.clock());
                auto p =
                    Process::start(runtime, "/bin/sh", {"-c", script}, {.own_group = c.own_group});
                co_return co_await p->wait_until(runtime.clock(), runtime.clock().now() + 100s,
                                                 Process::kMaxOutputBytes, &stop_at);
            };
            auto r = run_task(runtime, waited());
            ASSERT_TRUE(r && *r && **r) << "the watch, not the deadline, ends the wait";
            const auto& result = ***r;
            EXPECT_TRUE(result.stopped);
            EXPECT_EQ(result.exit_code, std::nullopt) << "killed";
            EXPECT_EQ(c.on_err ? result.err : result.out, "before\nSTOP\n");
            std::istringstream ids(testing::read_file(pids));
            pid_t child = -1, grandchild = -1;
            ids >> child >> grandchild;
            EXPECT_FALSE(alive(child)) << "ended and collected";
            if (c.own_group) {
                bool gone = false;
                for (int i = 0; i < 500 && !gone; ++i) {
                    gone = ended(grandchild);
                    if (!gone) std::this_thread::sleep_for(20ms);
                }
                EXPECT_TRUE(gone) << "the group's other process still runs";
            } else {
                EXPECT_TRUE(alive(grandchild) && !ended(grandchild))
                    << "only the child of a group that is not its own";
                ::kill(grandchild, SIGKILL);
            }
        }
        // A watch that never stops: the answer is wait()'s.
        const Process::Watch never = [](const Process::Arrived&) { return false; };
        auto plain =
            [&]() -> asio::awaitable<std::optional<std::expected<ProcessResult, std::error_code>>> {
            OutsideWork outside(runtime.clock());
            auto p = Process::start(runtime, "/bin/sh", {"-c", "echo a; echo b >&2; exit 2"});
            co_return co_await p->wait_until(runtime.clock(), runtime.clock().now() + 100s,
                                             Process::kMaxOutputBytes, &never);
        };
        auto r = run_task(runtime, plain());
        ASSERT_TRUE(r && *r && **r);
        EXPECT_FALSE((***r).stopped);
        EXPECT_EQ((***r).out, "a\n");
        EXPECT_EQ((***r).err, "b\n");
        EXPECT_EQ((***r).exit_code, 2);
    }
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
