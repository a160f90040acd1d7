// The shop's database on a real PostgreSQL server of the bench's own (a Unix socket in a scratch
// folder, as the tests start it):
//
//   shopdb_bench
//
// 1. shipping one record of 2,000 lines, from the shipper's start to the last line stored
//    (target ≤ 1 s on loopback);
// 2. `tavelle-cli runs` over 10,000 runs in the database (target ≤ 200 ms);
// 3. a whole provisioning run against an adb stand-in that answers at once, with the database
//    set and without, alternating (target: within 1.01×, the shipper never on the run's path).
//
// Prints each figure with its target. Without the server's programs it says why and ends.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bench_support.hpp"
#include "clean_phone.hpp"
#include "console/runs.hpp"
#include "shopdb/pg_server.hpp"
#include "shopdb/shipper.hpp"
#include "shopdb/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A record of `lines` lines as a long run writes them.
std::string make_record(int lines) {
    std::string text =
        R"({"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{"serial":"R1","model":"SM-A505F","identity":"R1|SM-A505F|a50","serialNumber":"R1","device":"a50"},"options":{"customerName":"Ayşe Yılmaz","serverDeviceNumber":"42","releaseNoticeDays":3,"autoReleaseDays":7},"appLabels":{}})";
    text += '\n';
    for (int i = 1; i < lines - 1; ++i) {
        text += fmt::format(
            R"({{"diagnostic":"[backup_apk] com.example.app{}: cihaz-içi kopya denemesi 1 (base.apk) -> \"BACKUP_OK\"","ms":{},"at":"2026-12-15T19:22:33.{:03}Z"}})",
            i, i * 3, i % 1000);
        text += '\n';
    }
    text += R"({"end":"finished","ms":9999,"at":"2026-12-15T19:22:43.123Z","step":"done","lastError":null})";
    text += '\n';
    return text;
}

const std::string kAdb = bench::clean_phone_adb(
    "R1                     device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:1\\n");

// One whole run from start_provisioning to provisioning-done.
double run_once(const fs::path& dir) {
    tavelle::App app({.exe_dir = dir,
                      .threads = 2,
                      .multicast = [](auto, auto, auto) -> std::optional<std::string> {
                          return std::nullopt;
                      },
                      .lock_dir = dir / "locks"});
    return bench::time_clean_setup(app);
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    tavelle::testing::PgServer server;
    if (!server.available()) {
        std::printf("skipped: %s\n", server.why().c_str());
        return 0;
    }
    auto dir = fs::temp_directory_path() / ("tavelle_shopdb_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "runs");
    const tavelle::shopdb::Settings settings{.conninfo = server.conninfo(), .computer = "Masa 1"};
    {
        auto store = tavelle::shopdb::Store::open(settings);
        if (!store) {
            std::fprintf(stderr, "no database: %s\n", store.error().reason.c_str());
            return 1;
        }
    }

    // 1. One record of 2,000 lines.
    std::ofstream(dir / "runs" / "20261215T192233.123Z_R1.jsonl") << make_record(2000);
    double ship_ms = 0;
    std::size_t shipped = 0;
    {
        auto started = Clock::now();
        tavelle::shopdb::Shipper shipper(settings, dir / "runs", {},
                                         {.batch = 500, .first_pause = 1000ms,
                                          .longest_pause = 60000ms, .idle = 30000ms,
                                          .gather = 0ms});
        if (!shipper.wait_shipped(60s)) {
            std::fprintf(stderr, "the record was not shipped within a minute\n");
            return 1;
        }
        ship_ms = ms_since(started);
        shipped = shipper.lines_sent();
    }
    std::printf("shipping: %zu lines in %.1f ms (target ≤ 1000 ms)\n", shipped, ship_ms);

    // 2. `runs` over 10,000 runs.
    const int runs = smoke ? 1000 : 10000;
    {
        auto store = tavelle::shopdb::Store::open(settings);
        auto made = store->connection().exec(
            "INSERT INTO runs (id, computer, identity, serial, model, customer, support_number,"
            " started, ended, outcome, restored, missing)"
            " SELECT 'run-' || n, 'Masa ' || (n % 3), 'R' || n || '|SM-A505F|a50', 'R' || n,"
            " 'SM-A505F', 'Müşteri ' || n, (n % 500)::text,"
            " to_char(timestamp '2026-01-01' + n * interval '1 minute', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
            " NULL, 'finished', 3, 0 FROM generate_series(1, $1::integer) n",
            {std::to_string(runs)});
        if (!made) {
            std::fprintf(stderr, "could not fill the table: %s\n", made.error().reason.c_str());
            return 1;
        }
    }
    std::vector<double> list_ms;
    for (int i = 0; i < (smoke ? 1 : 7); ++i) {
        std::ostringstream out, err;
        auto started = Clock::now();
        (void)tavelle::runs_command({}, dir / "runs", out, err, settings);
        list_ms.push_back(ms_since(started));
    }
    std::printf("runs over %d runs: median %.1f ms, first %.1f ms (target ≤ 200 ms)\n", runs + 1,
                bench::median(list_ms), list_ms.front());

    // 3. A whole run with the database set and without.
    auto wizard = dir / "wizard";
    fs::create_directories(wizard / "platform-tools");
    std::ofstream(wizard / "platform-tools" / "adb") << kAdb;
    fs::permissions(wizard / "platform-tools" / "adb", fs::perms::owner_all);
    const std::string with_db = fmt::format(R"({{"database": "{}", "computerName": "Masa 1"}})",
                                            settings.conninfo);
    std::vector<double> with, without;
    for (int i = 0; i < (smoke ? 1 : 3); ++i) {
        std::ofstream(wizard / "config.json") << "{}";
        without.push_back(run_once(wizard));
        std::ofstream(wizard / "config.json") << with_db;
        with.push_back(run_once(wizard));
    }
    const double a = bench::median(with);
    const double b = bench::median(without);
    std::printf("run with the database: %.3f s, without: %.3f s (medians of %zu each)\n", a, b,
                with.size());
    std::printf("run ratio: %.4f (target ≤ 1.01)\n", a / b);
    fs::remove_all(dir);
    return 0;
}
