// A whole provisioning run of a clean phone on the real clock, against an adb stand-in that
// answers at once, compared with its floor: the time the same adb commands take when run one
// after another through the runner on their own, plus what the stand-in makes the run wait for
// (it names the owner, holds the pushed list and brings the launcher to the front only a chosen
// delay after the command that sets each off), plus the one wait that waits for nothing on the
// phone (row 0's 0.3 s on the screen).
//
//   provision_bench
//
// Prints, for a stand-in whose conditions come at once and for one where each comes 300 ms late:
// the run's time, the floor and their ratio, beside the sum of the fixed waits a clean run made
// before it waited for the phone; then the clean run with and without the run's record
// (alternating, twice each) and the ratio of their medians.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "bench_support.hpp"
#include "clean_phone.hpp"
#include "record/recorder.hpp"
#include "runtime/task.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Every call is logged (arguments separated by \037) and answered as a clean phone would:
// no accounts, the launcher installed and, once asked, device owner; the kept app is one of the
// system's, so there is no safety-net copy to make.
const std::string kAdb = bench::clean_phone_adb(
    "R1                     device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:1\\n",
    "calls.log");

// The fixed waits a clean run made before its waits ended on what the phone shows: the
// clearance's three re-checks of the empty account list (0.8 s each), row 0 (0.3 s), after the
// activation (5 s), before and during the launcher restart (7 + 1.5 + 4 s). Each is now the most
// its wait may take.
constexpr double kOldPrescribedWaits = 3 * 0.8 + 0.3 + 5 + 7 + 1.5 + 4;
// The waits that still wait for nothing on the phone: row 0.
constexpr double kWaitsWithoutSignal = 0.3;
// The stand-in's conditions in one run: the owner, the stored list, the launcher in front.
constexpr int kConditions = 3;

std::vector<std::vector<std::string>> read_calls(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> args;
        std::string arg;
        for (char c : line) {
            if (c == '\037') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += c;
            }
        }
        if (!args.empty()) calls.push_back(args);
    }
    return calls;
}

// One whole run from start_provisioning to provisioning-done; `record` keeps the run's record.
double run_once(const std::filesystem::path& dir, bool record) {
    // The run never looks on the network; were it to, no datagram would leave.
    tavelle::App app({.exe_dir = dir,
                      .threads = 2,
                      .multicast = [](auto, auto, auto) -> std::optional<std::string> {
                          return std::nullopt;
                      },
                      .record_runs = record,
                      .lock_dir = dir / "locks"});
    return bench::time_clean_setup(app);
}

// The given adb calls, one after another, through the runner alone: their seconds.
double replay(const std::filesystem::path& dir, std::vector<std::vector<std::string>> calls) {
    tavelle::Runtime runtime(2);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir});
    std::promise<double> replayed;
    // Named, so that it outlives the coroutine that uses its captures.
    auto replay = [&]() -> asio::awaitable<double> {
        auto started = Clock::now();
        for (auto& args : calls) {
            std::optional<std::string> serial;
            if (args.size() >= 2 && args[0] == "-s") {
                serial = args[1];
                args.erase(args.begin(), args.begin() + 2);
            }
            (void)co_await runner.run_adb(serial, args, 30);
        }
        co_return std::chrono::duration<double>(Clock::now() - started).count();
    };
    tavelle::spawn(runtime, replay(),
                   [&](tavelle::TaskOutcome<double> r) { replayed.set_value(r ? *r : -1); });
    double secs = replayed.get_future().get();
    runtime.stop();
    return secs;
}

struct Timed {
    double run = 0;
    double commands = 0;
    std::size_t calls = 0;
    double floor(double delay_secs) const {
        return commands + kConditions * delay_secs + kWaitsWithoutSignal;
    }
};

// A recorded run with the stand-in's conditions `delay_ms` late, and its commands replayed.
Timed timed_run(const std::filesystem::path& dir, int delay_ms) {
    namespace fs = std::filesystem;
    const auto tools = dir / "platform-tools";
    std::ofstream(tools / "conditions_ms") << delay_ms;
    fs::remove(tools / "calls.log");
    Timed timed;
    timed.run = run_once(dir, true);
    auto calls = read_calls(tools / "calls.log");
    timed.calls = calls.size();
    fs::remove(tools / "calls.log");
    timed.commands = replay(dir, std::move(calls));
    return timed;
}

void print(const char* name, const Timed& t, int delay_ms) {
    const double delays = kConditions * delay_ms / 1000.0;
    const double floor = t.floor(delay_ms / 1000.0);
    std::printf("%s: %zu adb calls\n", name, t.calls);
    std::printf("  run: %.3f s\n  floor: commands alone %.3f s + the stand-in's delays %.3f s + "
                "waits without a signal %.3f s = %.3f s\n",
                t.run, t.commands, delays, kWaitsWithoutSignal, floor);
    std::printf("  ratio: %.4f (%.2f %% over)\n", t.run / floor, (t.run / floor - 1) * 100);
    std::printf("  the fixed waits of before: %.3f s (the run is %.1f times as quick as those "
                "alone)\n",
                kOldPrescribedWaits, kOldPrescribedWaits / t.run);
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("tavelle_provision_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "platform-tools");
    auto adb = dir / "platform-tools" / "adb";
    std::ofstream(adb) << kAdb;
    fs::permissions(adb, fs::perms::owner_all);

    // At once, and with every condition 300 ms late.
    constexpr int kLate = 300;
    const Timed clean = timed_run(dir, 0);
    const Timed late = timed_run(dir, kLate);
    std::ofstream(dir / "platform-tools" / "conditions_ms") << 0;
    const double run_secs = clean.run;
    std::vector<double> with_record{run_secs};
    std::vector<double> without_record;
    for (int i = 0; i < (smoke ? 1 : 2); ++i) {
        without_record.push_back(run_once(dir, false));
        if (i == 0 && !smoke) with_record.push_back(run_once(dir, true));
    }
    std::size_t records = 0;
    fs::path one_record;
    for (const auto& e : fs::directory_iterator(dir / "runs")) {
        records += e.is_regular_file();
        one_record = e.path();
    }
    // The record's own cost, apart from the run's noise on a busy machine: the lines of one run's
    // record written again through a recorder, each as the run notes it.
    std::vector<std::string> record_lines;
    {
        std::ifstream in(one_record);
        for (std::string line; std::getline(in, line);) record_lines.push_back(line);
    }
    double record_secs = 0;
    {
        tavelle::Events events;
        tavelle::record::Recorder recorder(dir / "replayed", events, "bench");
        auto started = Clock::now();
        auto id = recorder.begin("R1", nlohmann::ordered_json::object());
        recorder.open(id, {.serial = "R1"});
        for (std::size_t i = 1; i < record_lines.size(); ++i) {
            auto line = nlohmann::ordered_json::parse(record_lines[i]);
            recorder.fact("replayed", line);
        }
        record_secs = std::chrono::duration<double>(Clock::now() - started).count();
    }

    fs::remove_all(dir);

    print("conditions at once", clean, 0);
    print("conditions 300 ms late", late, kLate);
    auto with = bench::median(with_record);
    auto without = bench::median(without_record);
    std::printf("with the record: %.3f s, without: %.3f s (medians of %zu and %zu runs, %zu records "
                "written)\nrecord ratio: %.4f\n",
                with, without, with_record.size(), without_record.size(), records,
                with / without);
    std::printf("the record alone: %zu lines in %.3f ms = %.5f %% of the run\n",
                record_lines.size(), record_secs * 1000, record_secs / run_secs * 100);
    return 0;
}
