// Icons for 200 apps, all asked at once, against a quick stand-in phone that answers each command
// after 100 ms (and, in the second row, spends 300 ms more on every pm start). The ideal is the
// design's own commands, each replayed alone afterwards, packed perfectly into the three command
// slots: their sum / 3. Also the first icon of an idle moment, alone, against the one-app chain's
// three commands each timed alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <unistd.h>

#include "adb/runner.hpp"
#include "bench_support.hpp"
#include "fake_phone.hpp"
#include "icons/icons.hpp"

namespace fs = std::filesystem;
namespace fake_phone = tavelle::icons::fake_phone;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One shell line on its own, timed.
double alone(tavelle::Runtime& runtime, tavelle::adb::AdbRunner& runner, const std::string& line) {
    std::promise<void> done;
    auto t0 = Clock::now();
    tavelle::spawn(runtime, runner.adb_shell("R1", line, 60), [&](auto) { done.set_value(); });
    done.get_future().wait();
    return seconds_since(t0);
}

struct Row {
    double total = 0;
    double first = 0;
    std::size_t commands = 0;
    std::size_t pm_starts = 0;
    double ideal = 0;
};

Row run(tavelle::Runtime& runtime, const fs::path& dir, const std::vector<std::string>& packages,
        double pm_start) {
    fs::remove(dir / "platform-tools" / "lines.log");
    fs::remove_all(dir / "exe");
    fake_phone::set_speed(dir, 0.1, pm_start);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
    // The disk cache lives beside the "executable": a fresh folder, so nothing is cached.
    tavelle::icons::IconExtractor icons(runner, dir / "exe");
    std::vector<std::future<void>> waits;
    std::atomic<bool> first_seen{false};
    std::promise<double> first;
    auto first_time = first.get_future();
    auto t0 = Clock::now();
    for (const auto& package : packages) {
        auto p = std::make_shared<std::promise<void>>();
        waits.push_back(p->get_future());
        tavelle::spawn(runtime, icons.extract_app_icon("R1", package), [&, p, t0](auto r) {
            if (!r || !*r) std::fprintf(stderr, "no icon\n");
            if (!first_seen.exchange(true)) first.set_value(seconds_since(t0));
            p->set_value();
        });
    }
    for (auto& w : waits) w.wait();
    Row row;
    row.total = seconds_since(t0);
    row.first = first_time.get();
    auto lines = fake_phone::lines(dir);
    row.commands = lines.size();
    double sum = 0;
    for (const auto& line : lines) {
        if (line.starts_with("pm ")) ++row.pm_starts;
        sum += alone(runtime, runner, line);
    }
    row.ideal = sum / static_cast<double>(tavelle::icons::kCommandSlots);
    return row;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tavelle_icons_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path dir = pattern;
    constexpr int kApps = 200;
    std::vector<fake_phone::App> apps;
    std::vector<std::string> packages;
    for (int i = 0; i < kApps; ++i) {
        packages.push_back("com.example.app" + std::to_string(i));
        apps.push_back({packages.back(),
                        {{"res/mipmap-hdpi/ic_launcher.png", "#336699"},
                         {"res/mipmap-xxxhdpi/ic_launcher.png", "#336699"},
                         {"res/mipmap-xxxhdpi/ic_launcher_round.png", "#336699"}}});
    }
    fake_phone::install(dir, apps, 0.1, 0, TAVELLE_SOURCE_DIR);

    tavelle::Runtime runtime(2);
    {
        // The one-app chain's commands, each alone: what the first icon cost before groups.
        tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
        auto apk = "'" + fake_phone::apk_path(dir, packages[0]).string() + "'";
        double chain = alone(runtime, runner, "pm path 'com.example.app0'") +
                       alone(runtime, runner, "unzip -l " + apk +
                                                  " 2>/dev/null | grep -iE 'ic_launcher|mipmap.*icon|"
                                                  "drawable.*icon' | grep -i '\\.png'") +
                       alone(runtime, runner, "unzip -p " + apk +
                                                  " 'res/mipmap-xxxhdpi/ic_launcher.png' "
                                                  "2>/dev/null | base64");
        // One request on an idle phone, through the extractor.
        fs::remove(dir / "platform-tools" / "lines.log");
        tavelle::icons::IconExtractor icons(runner, dir / "exe-first");
        std::promise<void> done;
        auto t0 = Clock::now();
        tavelle::spawn(runtime, icons.extract_app_icon("R1", packages[0]),
                       [&](auto) { done.set_value(); });
        done.get_future().wait();
        std::printf("first icon of an idle moment: %.1f ms, %zu commands (the chain's three "
                    "commands alone: %.1f ms)\n",
                    seconds_since(t0) * 1000, fake_phone::lines(dir).size(), chain * 1000);
    }
    for (double pm_start : {0.0, 0.3}) {
        auto row = run(runtime, dir, packages, pm_start);
        std::printf("200 icons, 100 ms a command, %.0f ms a pm start: %.2f s (first icon %.0f ms); "
                    "%zu commands, %zu pm starts; ideal %.2f s; ratio %.3f\n",
                    pm_start * 1000, row.total, row.first * 1000, row.commands, row.pm_starts,
                    row.ideal, row.total / row.ideal);
    }
    fs::remove_all(dir);
    return 0;
}
