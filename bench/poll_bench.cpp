// What one poll_device_connection costs the wizard beyond the adb child itself: the median time of
// a poll against an instant adb stand-in, minus the median time of starting that stand-in
// directly and reading its output.
//
//   poll_bench [runs=300]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "adb/bridge.hpp"
#include "bench_support.hpp"

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    // A smoke run takes 2 rounds whatever the arguments say; otherwise the first argument replaces
    // the default of 300.
    int runs = smoke ? 2 : argc > 1 ? std::atoi(argv[1]) : 300;
    // The process id in the name keeps two benches running at once out of each other's folder.
    auto dir =
        std::filesystem::temp_directory_path() / ("tavelle_poll_bench_" + std::to_string(getpid()));
    auto adb = dir / "platform-tools" / "adb";
    std::filesystem::create_directories(adb.parent_path());
    {
        // The inner scope closes the stream before the script is first started: its text must be
        // on disk by then, and Linux refuses to execute a file still open for writing.
        std::ofstream script(adb);
        // The script looks at no argument, so whatever it is asked it prints the same one-device
        // list at once.
        script << "#!/bin/sh\nprintf 'List of devices attached\\nR58M40ABCDE            device "
                  "usb:1-1 "
                  "product:a50dd model:SM_A505F device:a50 transport_id:3\\n\\n'\n";
    }
    // A file made by `ofstream` has no execute permission, and without it the script could not be
    // started.
    std::filesystem::permissions(adb, std::filesystem::perms(0755));

    tavelle::Runtime runtime(2);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir});
    tavelle::adb::DeviceBridge bridge(runner, [](auto, auto, auto) { return std::nullopt; });
    // Turns the asynchronous poll into a blocking call. The wait also keeps `done` alive until the
    // callback, which holds it by reference, has run.
    auto poll = [&] {
        std::promise<void> done;
        tavelle::spawn(runtime, bridge.poll_device_connection(),
                       [&](tavelle::TaskOutcome<tavelle::adb::DeviceStatus>) { done.set_value(); });
        done.get_future().wait();
    };
    using Clock = std::chrono::steady_clock;
    std::vector<double> direct;
    std::vector<double> polls;
    // Unrecorded rounds first, so that the costs of first use stay out of the medians.
    for (int i = 0; i < (smoke ? 1 : 10); ++i) {
        bench::spawn_directly(adb.c_str());
        poll();
    }
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        bench::spawn_directly(adb.c_str());
        // One clock reading ends the direct start and begins the poll, so each pair runs back to
        // back under like conditions.
        auto t1 = Clock::now();
        poll();
        auto t2 = Clock::now();
        direct.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        polls.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    double d = bench::median(direct);
    double p = bench::median(polls);
    // The wizard's share is the difference of the two medians, not a median of differences: 3200
    // us against 1500 us would print 1700 us, within the target.
    std::printf(
        "poll_device_connection: median %.1f us; the stand-in alone: median %.1f us; "
        "the wizard's own time %.1f us (target <= 2000 us), %d runs\n",
        p, d, p - d, runs);
    std::filesystem::remove_all(dir);
    return 0;
}
