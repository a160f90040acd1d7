// What the adb runner costs beyond the child process itself: the median time of one runner call
// against starting the same trivial child with posix_spawn and reading its pipes directly, and
// how resident memory grows over many calls.
//
//   runner_bench [runs=500] [memory_calls=10000]

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "adb/runner.hpp"
#include "bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    int runs = smoke ? 2 : argc > 1 ? std::atoi(argv[1]) : 500;
    int memory_calls = smoke ? 2 : argc > 2 ? std::atoi(argv[2]) : 10000;
    const char* program = "/bin/true";

    auto dir =
        std::filesystem::temp_directory_path() / ("tavelle_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "platform-tools");
    std::filesystem::create_symlink(program, dir / "platform-tools" / "adb");

    tavelle::Runtime runtime(2);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir});
    auto call = [&] {
        std::promise<void> done;
        tavelle::spawn(runtime, runner.run_adb(std::nullopt, {}, 10),
                       [&](tavelle::TaskOutcome<tavelle::adb::AdbResult>) { done.set_value(); });
        done.get_future().wait();
    };

    // Both paths are timed inside one task on the runtime, so the figure is the runner's own cost
    // (finding adb, the pipes and pidfd on the event loop, the deadline), not the hand-over from
    // this thread to the runtime and back.
    auto measure =
        [](tavelle::adb::AdbRunner& r, const char* program,
           int count) -> asio::awaitable<std::pair<std::vector<double>, std::vector<double>>> {
        std::vector<double> direct;
        std::vector<double> through_runner;
        for (int i = -20; i < count; ++i) {  // the first 20 warm both paths up
            auto t0 = Clock::now();
            bench::spawn_directly(program);
            auto t1 = Clock::now();
            co_await r.run_adb(std::nullopt, std::vector<std::string>{}, 10);
            auto t2 = Clock::now();
            if (i < 0) continue;
            direct.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            through_runner.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        co_return std::make_pair(std::move(direct), std::move(through_runner));
    };
    using Timings = std::pair<std::vector<double>, std::vector<double>>;
    std::promise<Timings> timings;
    tavelle::spawn(runtime, measure(runner, program, runs),
                   [&](tavelle::TaskOutcome<Timings> outcome) {
                       timings.set_value(outcome ? std::move(*outcome) : Timings{});
                   });
    auto [direct, through_runner] = timings.get_future().get();
    double d = bench::median(direct);
    double r = bench::median(through_runner);
    std::printf(
        "runner: median %.1f us, direct posix_spawn: median %.1f us, ratio %.3f (target <= 1.05), "
        "%d runs each\n",
        r, d, r / d, runs);

    long before = resident_kib();
    for (int i = 0; i < memory_calls; ++i)
        call();
    long after = resident_kib();
    std::printf(
        "resident memory: %ld KiB before, %ld KiB after %d runner calls, growth %ld KiB (target < "
        "1024)\n",
        before, after, memory_calls, after - before);

    std::filesystem::remove_all(dir);
    return 0;
}
