// The app listing's own work on a large export: 1,000 apps with 8 KB icons (10,924 Base64
// characters each, about 11 MB of JSON).
// Times reading, converting and sorting it against nlohmann::json parsing the same text alone,
// and the peak memory the reading takes beyond the text itself.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "launcher/export.hpp"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<bool> counting{false};

// Runs inside every `operator new`, so it uses atomics alone and allocates nothing itself. While
// `counting` is off it returns after one relaxed load, which keeps its cost out of the timed
// rounds.
void note_alloc(std::size_t n) {
    if (!counting.load(std::memory_order_relaxed)) return;
    auto now = live.fetch_add(n) + n;
    auto seen = peak.load();
    // A failed exchange reloads `seen`, so the loop also ends when another thread has stored a
    // higher peak. With `now` 500 and `seen` 400, a peak of 600 stored meanwhile fails the
    // exchange, sets `seen` to 600 and stops the loop.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

std::string make_export(int apps, std::size_t icon_bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The fixed seed gives the same text on every run, so timings of different runs compare.
    std::mt19937 random(7);
    std::string text = "[";
    for (int i = 0; i < apps; ++i) {
        if (i) text += ",\n";
        text += "{\"package\":\"com.example.app" + std::to_string(i) + "\",\"label\":\"";
        // 7919 shares no factor with 1000 or 20, so each number below `apps` comes up once, out of
        // order: with 1000 apps the labels run 0, 919, 838. The sort thus has real work, and every
        // seventh label brings in non-ASCII letters.
        text += (i % 7 == 0 ? "Çalışma " : "App ") + std::to_string((i * 7919) % apps);
        text += "\",\"icon\":\"iVBORw0KGgo";
        for (std::size_t k = 0; k < icon_bytes; ++k) {
            text += alphabet[random() % 64];
            // Writes a backslash and an `n`, the JSON escape, since a raw newline is not allowed
            // inside a JSON string. An icon of 10924 characters gets 143 of these, and its last 56
            // characters have none after them.
            if (k % 76 == 75) text += "\\n";
        }
        text += "\"}";
    }
    return text + "]";
}

}  // namespace

// Counts every allocation of the process while `counting` is on: sizes are kept in a header.
void* operator new(std::size_t n) {
    // The header takes a whole `max_align_t`, more than the size needs, so that the pointer handed
    // out keeps malloc's alignment.
    auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
    if (!p) throw std::bad_alloc();
    *p = n;
    note_alloc(n);
    return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // Steps back to the start of the malloc block, where the size lies; freeing `p` itself would
    // hand `free` a pointer malloc never returned.
    auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
    if (counting.load(std::memory_order_relaxed)) live.fetch_sub(*base);
    std::free(base);
}
// The size passed in is ignored because the header already holds it. Both forms must go through
// the same code, or the header would not be stepped over.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
    const bool smoke = bench::smoke(argc, argv);
    const int app_count = smoke ? 20 : 1000;
    const auto text = make_export(app_count, 10924);
    using clock = std::chrono::steady_clock;
    std::vector<double> baseline, ours;
    // Both parsers take turns within a round, so a slow spell of the machine touches both medians
    // rather than one.
    for (int round = 0; round < (smoke ? 1 : 15); ++round) {
        auto t0 = clock::now();
        auto doc = nlohmann::json::parse(text);
        auto t1 = clock::now();
        baseline.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Checked after the clock has stopped. `doc` lives to the end of the round, so freeing its
        // tree is in neither measurement.
        if (!doc.is_array()) return 1;

        t0 = clock::now();
        auto apps = tavelle::launcher::parse_app_export(text);
        if (!apps) return 1;
        tavelle::launcher::finish_app_list(*apps);
        t1 = clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }

    // The peak is taken in a pass of its own, apart from the timed ones. `text` was allocated
    // before counting starts, so the figure leaves it out.
    live = 0;
    peak = 0;
    counting = true;
    {
        auto apps = tavelle::launcher::parse_app_export(text);
        tavelle::launcher::finish_app_list(*apps);
    }
    counting = false;

    // One app object with a million keys: its duplicate-key check must stay linear (a search per
    // key would take hours).
    std::string wide = "[{\"package\":\"com.example.wide\"";
    const int keys = smoke ? 1000 : 1000000;
    // A million keys, `k0` to `k999999`, make about 11.9 MB of text, close to the size of the
    // large export.
    for (int k = 0; k < keys; ++k) wide += ",\"k" + std::to_string(k) + "\":0";
    wide += "}]";
    std::vector<double> wide_times;
    for (int round = 0; round < (smoke ? 1 : 3); ++round) {
        auto t0 = clock::now();
        auto apps = tavelle::launcher::parse_app_export(wide);
        auto t1 = clock::now();
        // The extra keys must neither fail the parse nor add apps: exactly one app has to come
        // out.
        if (!apps || apps->size() != 1) return 1;
        wide_times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::vector<double> wide_baseline;
    for (int round = 0; round < (smoke ? 1 : 3); ++round) {
        auto t0 = clock::now();
        auto doc = nlohmann::json::parse(wide);
        auto t1 = clock::now();
        if (!doc.is_array()) return 1;
        wide_baseline.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }

    double b = bench::median(baseline);
    double o = bench::median(ours);
    std::printf("export: %.1f MB, %d apps\n", text.size() / 1e6, app_count);
    std::printf("nlohmann::json::parse alone: median %.1f ms\n", b);
    std::printf("parse + convert + sort:      median %.1f ms  ratio %.2f (target <= 1.5)\n", o,
                o / b);
    std::printf("peak extra memory: %.1f MB = %.2f x the text (target < 3)\n", peak / 1e6,
                static_cast<double>(peak) / static_cast<double>(text.size()));
    std::printf("one object with %d keys (%.1f MB): median %.1f ms, "
                "nlohmann::json::parse alone %.1f ms\n",
                keys, wide.size() / 1e6, bench::median(wide_times), bench::median(wide_baseline));
    return 0;
}
