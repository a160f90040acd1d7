// Icons for 200 apps against an adb stand-in that answers each command after 100 ms. The ideal is
// three extractions always in flight: ceil(200 / 3) rounds of three commands, each as long as one
// command takes on its own here. Prints the total against that ideal.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>

#include "adb/runner.hpp"
#include "bench_support.hpp"
#include "icons/icons.hpp"

namespace fs = std::filesystem;

int main() {
    char pattern[] = "/tmp/tavelle_icons_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path dir = pattern;
    fs::create_directories(dir / "platform-tools");
    {
        std::ofstream adb(dir / "platform-tools" / "adb");
        adb << "#!/bin/sh\nsleep 0.1\ncase \"$*\" in\n"
               "*\"pm path\"*) echo package:/data/app/x/base.apk ;;\n"
               "*\"unzip -l\"*) echo '  5  2009-01-01 00:00   res/mipmap-hdpi/ic_launcher.png' ;;\n"
               "*\"unzip -p\"*) echo iVBORw0KGgoAAAANSUhEUg== ;;\nesac\n";
    }
    fs::permissions(dir / "platform-tools" / "adb", fs::perms(0755));

    tavelle::Runtime runtime(2);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
    using clock = std::chrono::steady_clock;

    // One command on its own, as the phone stand-in answers it here.
    std::vector<double> single;
    for (int i = 0; i < 10; ++i) {
        std::promise<void> done;
        auto t0 = clock::now();
        tavelle::spawn(runtime, runner.adb_shell("R1", "pm path 'x'", 15),
                       [&](auto) { done.set_value(); });
        done.get_future().wait();
        single.push_back(std::chrono::duration<double>(clock::now() - t0).count());
    }
    double command = bench::median(single);

    // The disk cache lives beside the "executable": a fresh folder, so nothing is cached.
    tavelle::icons::IconExtractor icons(runner, dir / "exe");
    constexpr int kApps = 200;
    std::vector<std::future<void>> waits;
    std::vector<std::shared_ptr<std::promise<void>>> promises;
    auto t0 = clock::now();
    for (int i = 0; i < kApps; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        waits.push_back(p->get_future());
        tavelle::spawn(runtime, icons.extract_app_icon("R1", "com.app" + std::to_string(i)),
                       [p](auto) { p->set_value(); });
    }
    for (auto& w : waits) w.wait();
    double total = std::chrono::duration<double>(clock::now() - t0).count();
    double ideal = ((kApps + 2) / 3) * 3 * command;
    std::printf("one command: %.1f ms; 200 icons: %.2f s; ideal %.2f s; ratio %.3f (target <= 1.15)\n",
                command * 1000, total, ideal, total / ideal);
    fs::remove_all(dir);
    return 0;
}
