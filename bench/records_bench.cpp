// `tavelle-cli runs` over a full folder: 500 records (the most the folder keeps), each the size
// of a run that cleared, removed and restored a few apps, listed the way the command lists them.
//
//   records_bench
//
// Prints the median time of one listing, cold start of the process aside (the files are in the
// page cache after the first listing, as they are for an operator who lists twice).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "record/format.hpp"
#include "record/reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One record: the first line, then events, diagnostic lines and facts as a busy run writes them.
std::string make_record(int n) {
    std::string text = fmt::format(
        R"({{"record":1,"wizard":"1.0.0","started":"2026-12-15T19:{:02}:{:02}.123Z","phone":{{"serial":"R{}","model":"SM-A505F","identity":"R58M{}"}},"options":{{"selectedPackages":["com.whatsapp","com.example.chat","com.android.settings","org.telegram.messenger"],"customerName":"Ayşe Yılmaz {}","serverDeviceNumber":"{}","keepRecents":false,"releaseNoticeDays":3,"autoReleaseDays":7,"uiMode":"simple"}}}})",
        n / 60 % 60, n % 60, n, n, n, n);
    text += '\n';
    int ms = 0;
    auto at = [&] {
        ms += 37;
        return fmt::format(R"("ms":{},"at":"2026-12-15T19:22:33.{:03}Z")", ms, ms % 1000);
    };
    for (int i = 0; i < 40; ++i) {
        text += fmt::format(
            R"({{"event":"account-scan-update",{},"payload":{{"message":"Telefon hazırlanıyor, lütfen bekle…","accounts":[{{"label":"ali@chat","status":"inProgress"}},{{"label":"veli@gmail.com","status":"pending"}}],"phase":"cleaning"}}}})",
            at());
        text += '\n';
        text += fmt::format(
            R"({{"diagnostic":"[backup_apk] com.example.app{}: cihaz-içi kopya denemesi 1 (base.apk) -> \"BACKUP_OK\"",{}}})",
            i, at());
        text += '\n';
    }
    for (const char* package : {"com.whatsapp", "com.example.chat", "org.telegram.messenger"}) {
        text += fmt::format(R"({{"fact":"appCleared",{},"package":"{}","account":"ali@chat","ok":true}})", at(), package) + "\n";
        text += fmt::format(R"({{"fact":"appBackedUp",{},"package":"{}","from":["/data/app/~~x==/{}-1/base.apk","/data/app/~~x==/{}-1/split_config.arm64_v8a.apk"],"files":["/data/local/tmp/tavelle_backup/{}/base.apk","/data/local/tmp/tavelle_backup/{}/split_config.arm64_v8a.apk"]}})", at(), package, package, package, package, package) + "\n";
        text += fmt::format(R"({{"fact":"appRemoved",{},"package":"{}","account":"ali@chat","ok":true}})", at(), package) + "\n";
    }
    for (int i = 0; i < 5; ++i) {
        text += fmt::format(R"({{"event":"device-owner-step",{},"payload":{{"index":{},"status":"running"}}}})", at(), i) + "\n";
        text += fmt::format(R"({{"event":"device-owner-step",{},"payload":{{"index":{},"status":"done"}}}})", at(), i) + "\n";
    }
    for (const char* package : {"com.whatsapp", "com.example.chat", "org.telegram.messenger"}) {
        text += fmt::format(R"({{"fact":"appRestored",{},"package":"{}","verified":true,"accounts":["ali@chat"]}})", at(), package) + "\n";
    }
    text += fmt::format(R"({{"event":"provisioning-done",{},"payload":{{"restoreNotes":[{{"appName":"com.whatsapp","accounts":["ali@chat"]}}],"missingPackages":["com.example.gone"]}}}})", at()) + "\n";
    text += fmt::format(R"({{"end":"finished",{},"step":"done","lastError":null}})", at()) + "\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("tavelle_records_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::size_t bytes = 0;
    const int count = smoke ? 20 : static_cast<int>(tavelle::record::kKeptRecords);
    for (int n = 0; n < count; ++n) {
        auto text = make_record(n);
        bytes += text.size();
        std::ofstream(dir / fmt::format("20261215T{:06}.000Z_R{}.jsonl", n, n)) << text;
    }

    std::vector<double> times;
    std::size_t listed = 0;
    for (int i = 0; i < (smoke ? 1 : 7); ++i) {
        auto started = Clock::now();
        auto listing = tavelle::record::list_records(dir);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        listed = listing.records.size();
    }
    fs::remove_all(dir);
    std::printf("records: %zu (%.1f MB in all)\n", listed, static_cast<double>(bytes) / 1e6);
    std::printf("listing: median %.1f ms, first %.1f ms (target < 200 ms)\n", bench::median(times),
                times.front());
    return 0;
}
