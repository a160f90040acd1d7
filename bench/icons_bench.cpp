// Icons for 200 apps, all asked at once, against a quick stand-in phone that answers each command
// after 100 ms (and, in the second row, spends 300 ms more on every pm start). The phone's work
// runs on this machine's cores, beside the wizard: once with Info-ZIP's unzip, once with the
// bench's light one, whose start costs less (on a real phone that work has the phone's cores).
// The ideal is the design's own commands, each replayed alone afterwards, packed perfectly into
// the three command slots: their sum / 3; and the same with the package list first and alone, as
// nothing can start before it. Beside them, how much longer the commands ran in flight than
// alone, and how full they kept the slots. Also the first icon of an idle moment, alone, against
// the one-app chain's three commands each timed alone. Last, the same 200 icons asked the page's
// way: all at once, the tiles in view first, then the rest in list order, with the phone commands
// that took and the most that ran at once. Then the page's way once more against a phone whose
// every answer was prepared before the clock started (it waits its latency and writes), and its
// ratio to the ideal reckoned the same way: what the wizard's own scheduling adds.
// First of all, a zip bomb among 40 ordinary apps: one app's icon entry inflates to 300 MB; the
// row prints how far the wizard's peak memory rose above where it stood before the icons were
// asked for (it must stay under 100 MB). `icons_bench bomb` runs that row alone, `icons_bench
// prepared` the prepared answers' rows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "adb/runner.hpp"
#include "bench_support.hpp"
#include "fake_phone.hpp"
#include "icons/app_chain.hpp"
#include "icons/icons.hpp"

namespace fs = std::filesystem;
namespace fake_phone = tavelle::icons::fake_phone;
using Clock = std::chrono::steady_clock;

namespace {

// Every icon of the bench's apps must come back: a bench whose icons stopped arriving has rotted.
std::atomic<int> missing_icons{0};
void note_missing_icon() {
    if (missing_icons++ == 0) std::fprintf(stderr, "an icon did not come back\n");
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU seconds (user and system) of this process, or of every child process reaped so far: the
// stand-in phone's work, which on this machine shares the cores with the wizard.
double cpu_of(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// What a command prints on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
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
    // The same, but with the package list alone first, as it must be: nothing else can start
    // before it is in.
    double ideal_after_list = 0;
    double phone_cpu = 0;
    double own_cpu = 0;
    // The commands' time in flight, summed, against their time alone: how much running three at
    // once on this machine's cores stretched them.
    double stretch = 0;
    // Of the time the three slots had, the share that commands used.
    double busy = 0;
};

Row run(tavelle::Runtime& runtime, const fs::path& dir, const std::vector<std::string>& packages,
        double pm_start) {
    fs::remove(dir / "platform-tools" / "lines.log");
    fs::remove(dir / "platform-tools" / "times.log");
    fs::remove_all(dir / "exe");
    fake_phone::set_speed(dir, 0.1, pm_start);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
    // The disk cache lives beside the "executable": a fresh folder, so nothing is cached.
    tavelle::icons::IconExtractor icons(runner, dir / "exe");
    std::vector<std::future<void>> waits;
    std::atomic<bool> first_seen{false};
    std::promise<double> first;
    auto first_time = first.get_future();
    auto cpu0 = cpu_of(RUSAGE_CHILDREN);
    auto own0 = cpu_of(RUSAGE_SELF);
    auto t0 = Clock::now();
    for (const auto& package : packages) {
        auto p = std::make_shared<std::promise<void>>();
        waits.push_back(p->get_future());
        tavelle::spawn(runtime, icons.extract_app_icon("R1", package), [&, p, t0](auto r) {
            if (!r || !*r) note_missing_icon();
            if (!first_seen.exchange(true)) first.set_value(seconds_since(t0));
            p->set_value();
        });
    }
    for (auto& w : waits) w.wait();
    Row row;
    row.total = seconds_since(t0);
    row.phone_cpu = cpu_of(RUSAGE_CHILDREN) - cpu0;
    row.own_cpu = cpu_of(RUSAGE_SELF) - own0;
    row.first = first_time.get();
    auto lines = fake_phone::lines(dir);
    row.commands = lines.size();
    double in_flight = 0;
    for (double d : fake_phone::durations(dir)) in_flight += d;
    double sum = 0;
    double list = 0;
    for (const auto& line : lines) {
        if (line.starts_with("pm ")) ++row.pm_starts;
        auto took = alone(runtime, runner, line);
        if (line == lines.front()) list = took;
        sum += took;
    }
    const auto slots = static_cast<double>(tavelle::icons::kCommandSlots);
    row.ideal = sum / slots;
    row.ideal_after_list = list + (sum - list) / slots;
    row.stretch = in_flight / sum;
    row.busy = in_flight / (row.total * static_cast<double>(tavelle::icons::kCommandSlots));
    return row;
}

// What the phone ran for one pass of the page's way.
struct Paged {
    // Seconds until the last icon was in.
    double total = 0;
    std::vector<std::string> lines;
    std::size_t pm_starts = 0;
    // The most phone commands that ran at once (the stand-in counts those in flight as each one
    // starts).
    int most_at_once = 0;
};

// The order the page asks in: the tiles in view first (a screen of the app list holds about 24),
// then the rest in list order. Here the screen is scrolled to the middle of the list.
std::vector<std::string> page_order(const std::vector<std::string>& packages) {
    constexpr std::size_t kInView = 24;
    std::vector<std::string> order;
    const std::size_t from = packages.size() / 2;
    for (std::size_t i = from; i < std::min(packages.size(), from + kInView); ++i)
        order.push_back(packages[i]);
    for (std::size_t i = 0; i < packages.size(); ++i)
        if (i < from || i >= from + kInView) order.push_back(packages[i]);
    return order;
}

// The page's way: every missing icon asked at once, in `order`, each command answering after
// `latency` seconds.
Paged run_paged(tavelle::Runtime& runtime, const fs::path& dir,
                const std::vector<std::string>& order, double pm_start, double latency = 0.1) {
    fs::remove(dir / "platform-tools" / "lines.log");
    fs::remove(dir / "platform-tools" / "counts.log");
    fs::remove_all(dir / "exe-paged");
    fake_phone::set_speed(dir, latency, pm_start);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
    tavelle::icons::IconExtractor icons(runner, dir / "exe-paged");
    std::atomic<std::size_t> answered{0};
    std::promise<void> all;
    auto t0 = Clock::now();
    for (const auto& package : order) {
        tavelle::spawn(runtime, icons.extract_app_icon("R1", package), [&](auto r) {
            if (!r || !*r) note_missing_icon();
            if (++answered == order.size()) all.set_value();
        });
    }
    all.get_future().wait();
    Paged paged;
    paged.total = seconds_since(t0);
    paged.lines = fake_phone::lines(dir);
    paged.pm_starts = static_cast<std::size_t>(std::count_if(
        paged.lines.begin(), paged.lines.end(), [](const auto& l) { return l.starts_with("pm "); }));
    for (int n : fake_phone::in_flight(dir)) paged.most_at_once = std::max(paged.most_at_once, n);
    return paged;
}

// The lines of a file of the stand-in phone's, or none when it is not there.
std::vector<std::string> tool_log(const fs::path& dir, const char* name) {
    std::ifstream in(dir / "platform-tools" / name);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The phone's answers prepared: the bench's prepared phone answers in the shell's place, after
// the same latency. Without `strict`, a line it has no answer for is run and its answer recorded.
void answer_prepared(const fs::path& dir, bool strict) {
    auto tools = dir / "platform-tools";
    if (!fs::exists(tools / "prepared")) {
        fs::create_symlink(TAVELLE_PREPARED_PHONE, tools / "prepared");
    }
    fs::create_directories(tools / "answers");
    fs::remove(tools / "strict");
    if (strict) std::ofstream(tools / "strict") << "";
}

struct PreparedRow {
    Paged paged;
    double ideal = 0;
    // Passes the timed pass's way before it (after those that record every app's answers).
    int warm_ups = 0;
    // Lines of the timed pass that no warm-up sent whole, answered item by item.
    std::size_t composed = 0;
};

// The page's way with every answer prepared before the clock starts, so that what it costs above
// the ideal is the wizard's own scheduling, not this machine running the phone's unzip and base64
// beside it. Warm-up passes record each line's answer, again until a pass records nothing new.
// Which apps share a line depends on the order the listings come back in, so the prepared phone
// also answers a line from its items' recorded sections. The timed pass and the ideal's lines,
// each alone, are answered only from what was recorded: a line it cannot answer fails the bench.
// The ideal is reckoned as the live rows' is: the package list first and alone, the rest packed
// perfectly into the command slots.
std::optional<PreparedRow> run_prepared(tavelle::Runtime& runtime, const fs::path& dir,
                                        const std::vector<std::string>& packages) {
    constexpr int kMostWarmUps = 4;
    PreparedRow row;
    answer_prepared(dir, false);
    const auto order = page_order(packages);
    // Whichever request finds the phone idle goes the one-app way, and which one that is is a
    // race among the first requests: every app's one-app chain is recorded, and every app's items
    // of the group lines, by one pass in the page's order and one the other way round (the app
    // that goes alone in one is in a group in the other). Without latency: these passes time
    // nothing.
    {
        tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
        fake_phone::set_speed(dir, 0, 0);
        tavelle::Semaphore slots(tavelle::icons::kCommandSlots);
        std::atomic<std::size_t> left{packages.size()};
        std::promise<void> all;
        for (const auto& package : packages) {
            tavelle::spawn(runtime, tavelle::icons::fetch_icon(runner, "R1", package, &slots),
                           [&](auto r) {
                               if (!r || !*r) note_missing_icon();
                               if (--left == 0) all.set_value();
                           });
        }
        all.get_future().wait();
    }
    run_paged(runtime, dir, order, 0, 0);
    run_paged(runtime, dir, {order.rbegin(), order.rend()}, 0, 0);
    // Then the timed pass's own way until a pass records nothing.
    for (std::size_t recorded = tool_log(dir, "recorded.log").size();;) {
        if (row.warm_ups == kMostWarmUps) {
            std::fprintf(stderr, "the prepared phone still met new lines after %d passes\n",
                         kMostWarmUps);
            return std::nullopt;
        }
        run_paged(runtime, dir, order, 0);
        ++row.warm_ups;
        auto now = tool_log(dir, "recorded.log").size();
        if (now == recorded) break;
        recorded = now;
    }
    answer_prepared(dir, true);
    fs::remove(dir / "platform-tools" / "composed.log");
    row.paged = run_paged(runtime, dir, order, 0);
    row.composed = tool_log(dir, "composed.log").size();
    const auto& lines = row.paged.lines;
    if (lines.empty() || !lines.front().starts_with("pm list packages")) {
        std::fprintf(stderr, "the prepared pass did not begin with the package list\n");
        return std::nullopt;
    }
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
    double sum = 0;
    double list = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto took = alone(runtime, runner, lines[i]);
        if (i == 0) list = took;
        sum += took;
    }
    row.ideal = list + (sum - list) / static_cast<double>(tavelle::icons::kCommandSlots);
    if (auto unprepared = tool_log(dir, "unprepared.log"); !unprepared.empty()) {
        std::fprintf(stderr, "%zu lines had no prepared answer, the first: %s\n",
                     unprepared.size(), unprepared.front().c_str());
        return std::nullopt;
    }
    return row;
}

// The resident memory of this process now, and its peak since the last reset, in bytes (Linux:
// /proc/self/status).
std::size_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::stoul(line.substr(std::string_view(key).size()));
    }
    return 0;
}

// A zip bomb among ordinary apps: the peak memory above the start, in MB, or a negative figure
// when an answer was wrong.
double bomb_row(tavelle::Runtime& runtime, const fs::path& dir, bool smoke) {
    // A smoke pass keeps the bomb above the cap but small, to be quick.
    const int kOrdinary = smoke ? 4 : 40;
    const int bomb_bytes = smoke ? 8 << 20 : 300 << 20;
    std::vector<fake_phone::App> apps;
    std::vector<std::string> packages;
    for (int i = 0; i < kOrdinary; ++i) {
        packages.push_back("com.plain.app" + std::to_string(i));
        apps.push_back({packages.back(), {}});
        if (i == kOrdinary / 2) {
            packages.push_back("com.bomb");
            apps.push_back({"com.bomb",
                            {{"res/mipmap-hdpi/ic_launcher.png", "#336699"}},
                            {{"res/mipmap-xxxhdpi/ic_launcher.png", {{"png_zeros", bomb_bytes}}}}});
        }
    }
    fake_phone::install(dir, apps, 0.01, 0, TAVELLE_SOURCE_DIR);
    tavelle::adb::AdbRunner runner(runtime, {.exe_dir = dir, .search_path = "/nonexistent"});
    tavelle::icons::IconExtractor icons(runner, dir / "exe-bomb");
    // The peak from here on: writing 5 to clear_refs resets it to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5\n";
    const std::size_t start = status_kib("VmRSS:");
    std::atomic<std::size_t> left{packages.size()};
    std::atomic<bool> wrong{false};
    std::promise<void> all;
    for (const auto& package : packages) {
        tavelle::spawn(runtime, icons.extract_app_icon("R1", package), [&, package](auto r) {
            const bool got = r && *r;
            if (got != (package != "com.bomb")) wrong = true;
            if (--left == 0) all.set_value();
        });
    }
    all.get_future().wait();
    const std::size_t peak = status_kib("VmHWM:");
    if (wrong) return -1;
    return static_cast<double>(peak - std::min(peak, start)) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    // `bomb` or `prepared` runs that row alone.
    const std::string_view only = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
    if (!only.empty() && only != "bomb" && only != "prepared") {
        std::fprintf(stderr, "usage: icons_bench [bomb | prepared] [--smoke]\n");
        return 2;
    }
    if (only.empty() || only == "bomb") {
        char bomb_pattern[] = "/tmp/tavelle_icons_bomb_XXXXXX";
        if (!mkdtemp(bomb_pattern)) return 1;
        tavelle::Runtime runtime(2);
        auto rise = bomb_row(runtime, bomb_pattern, smoke);
        fs::remove_all(bomb_pattern);
        if (rise < 0) {
            std::fprintf(stderr, "the bomb row answered wrongly\n");
            return 1;
        }
        std::printf("%d apps and one whose icon entry inflates to %d MB, all asked at once: the "
                    "wizard's peak memory rose %.1f MB above its start (bound 100 MB)\n",
                    smoke ? 4 : 40, smoke ? 8 : 300, rise);
        if (only == "bomb") return 0;
    }
    char pattern[] = "/tmp/tavelle_icons_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path dir = pattern;
    const int kApps = smoke ? 8 : 200;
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

    // The light unzip stands in only if it answers these APKs exactly as Info-ZIP does.
    for (const auto& package : {packages[0], packages[kApps - 1]}) {
        auto apk = "'" + fake_phone::apk_path(dir, package).string() + "'";
        for (const std::string& args : {"-l " + apk, "-p " + apk + " res/mipmap-xxxhdpi/ic_launcher.png"}) {
            if (output_of("unzip " + args) != output_of(std::string(TAVELLE_LIGHT_UNZIP) + " " + args)) {
                std::fprintf(stderr, "the light unzip answers 'unzip %s' unlike Info-ZIP\n",
                             args.c_str());
                return 1;
            }
        }
    }

    tavelle::Runtime runtime(2);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (const auto& [unzip, name] : {std::pair<fs::path, const char*>{"", "Info-ZIP's unzip"},
                                      {TAVELLE_LIGHT_UNZIP, "the light unzip"}}) {
        if (only == "prepared") break;
        fake_phone::use_unzip(dir, unzip);
        fake_phone::set_speed(dir, 0.1, 0);
        std::printf("The phone runs %s:\n", name);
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
        fs::remove_all(dir / "exe-first");
        tavelle::icons::IconExtractor icons(runner, dir / "exe-first");
        std::promise<void> done;
        auto t0 = Clock::now();
        tavelle::spawn(runtime, icons.extract_app_icon("R1", packages[0]),
                       [&](auto) { done.set_value(); });
        done.get_future().wait();
        std::printf("  first icon of an idle moment: %.1f ms, %zu commands (the chain's three "
                    "commands alone: %.1f ms)\n",
                    seconds_since(t0) * 1000, fake_phone::lines(dir).size(), chain * 1000);
        for (double pm_start : {0.0, 0.3}) {
            auto row = run(runtime, dir, packages, pm_start);
            std::printf("  %d icons, 100 ms a command, %.0f ms a pm start: %.2f s (first icon "
                        "%.0f ms); %zu commands, %zu pm starts; ideal %.2f s; ratio %.3f (with "
                        "the package list first and alone: ideal %.2f s, ratio %.3f); the "
                        "phone's processes used %.2f s of CPU, %.0f %% of %ld cores, the wizard "
                        "%.2f s; commands in flight took %.2f× their time alone and filled %.0f %% "
                        "of the slots' time\n",
                        kApps, pm_start * 1000, row.total, row.first * 1000, row.commands, row.pm_starts,
                        row.ideal, row.total / row.ideal, row.ideal_after_list,
                        row.total / row.ideal_after_list, row.phone_cpu,
                        100 * row.phone_cpu / (row.total * static_cast<double>(cores)), cores,
                        row.own_cpu, row.stretch, 100 * row.busy);
        }
        for (double pm_start : {0.0, 0.3}) {
            auto paged = run_paged(runtime, dir, page_order(packages), pm_start);
            std::printf("  %d icons the page's way: %.2f s (all at once, the tiles in view first; "
                        "%.0f ms a pm start); %zu commands, %zu pm starts\n",
                        kApps, paged.total, pm_start * 1000, paged.lines.size(), paged.pm_starts);
            std::printf("  phone commands for %d icons the page's way: %zu, at most %d at once "
                        "(%.0f ms a pm start)\n",
                        kApps, paged.lines.size(), paged.most_at_once, pm_start * 1000);
        }
    }
    {
        fake_phone::use_unzip(dir, TAVELLE_LIGHT_UNZIP);
        std::printf("The phone answers from answers prepared beforehand (100 ms a command, then "
                    "the answer written):\n");
        auto row = run_prepared(runtime, dir, packages);
        if (!row) {
            fs::remove_all(dir);
            return 1;
        }
        std::printf("  %d icons the page's way, answers prepared: %.2f s; ideal %.2f s (the "
                    "package list first and alone, then the rest packed into %zu slots, each "
                    "command as long as alone); %zu commands, at most %d at once; answers "
                    "checked by %d passes before, %zu lines answered item by item\n",
                    kApps, row->paged.total, row->ideal, tavelle::icons::kCommandSlots,
                    row->paged.lines.size(), row->paged.most_at_once, row->warm_ups,
                    row->composed);
        std::printf("ratio to ideal (answers prepared): %.2f\n", row->paged.total / row->ideal);
    }
    fs::remove_all(dir);
    if (missing_icons > 0) {
        std::fprintf(stderr, "%d icons did not come back\n", missing_icons.load());
        return 1;
    }
    return 0;
}
