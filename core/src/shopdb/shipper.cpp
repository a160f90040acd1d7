/*
 * One thread compares the folder's records with what the database holds and sends the rest. loop()
 * waits for a poke, the idle time or the pause after a failure, then calls pass(), which opens the
 * store when it is needed, skips files unchanged since it last dealt with them and ships the
 * missing lines in order. The mutex guards the flags and counters shared with callers; the store
 * and `seen_` belong to the thread and are used without it.
 */
#include "shopdb/shipper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/files.hpp"
#include "record/format.hpp"
#include "record/reader.hpp"
#include "shopdb/store.hpp"

namespace tavelle::shopdb {

namespace fs = std::filesystem;

// Defined here so that the header does not need store.hpp.
struct Shipper::StoreBox {
    std::optional<Store> store;
};

Shipper::Shipper(Settings settings, fs::path folder, std::function<void(bool)> on_waiting,
                 Options options)
    : settings_(std::move(settings)),
      folder_(std::move(folder)),
      on_waiting_(std::move(on_waiting)),
      options_(options),
      store_(std::make_unique<StoreBox>()) {
    thread_ = std::thread([this] { loop(); });
}

Shipper::~Shipper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Shipper::poke() {
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
        ++pokes_;
    }
    wake_.notify_one();
}

bool Shipper::wait_shipped(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The count serves as a ticket. If it goes from 4 to 5 here while a pass that started at 4 is
    // running, that pass ends with clean_after_ at 4, and the wait goes on until a pass that
    // started at 5 or later succeeds.
    const auto asked = ++pokes_;
    poked_ = true;
    wake_.notify_one();
    return shipped_.wait_for(lock, timeout, [&] { return has_clean_ && clean_after_ >= asked; });
}

std::size_t Shipper::lines_sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void Shipper::set_waiting(bool waiting) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_ == waiting) return;
        waiting_ = waiting;
    }
    // Called on the shipper's thread with the mutex released, so the callback may itself call
    // poke() without a deadlock.
    if (on_waiting_) on_waiting_(waiting);
}

void Shipper::loop() {
    auto pause = options_.first_pause;
    bool failing = false;
    for (;;) {
        std::uint64_t pokes = 0;
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            if (failing) {
                // A failing server is tried again at its pause, whatever pokes meanwhile.
                wake_.wait_for(lock, pause, [&] { return stop_; });
            } else {
                wake_.wait_for(lock, options_.idle, [&] { return stop_ || poked_; });
                // Lines come in bursts: a short gather before the pass sends them together.
                if (!stop_ && options_.gather.count() > 0) {
                    wake_.wait_for(lock, options_.gather, [&] { return stop_; });
                }
            }
            last = stop_;
            // Cleared before the pass, not after it: a poke that comes while the pass runs stays
            // set and brings on another one.
            poked_ = false;
            pokes = pokes_;
        }
        // At the stop, a final pass is made only over a store already open and working, so that
        // shutting down does not wait on a new connect.
        if (last && (failing || !store_->store)) return;
        const bool ok = pass();
        if (ok) {
            failing = false;
            pause = options_.first_pause;
            set_waiting(false);
            {
                std::lock_guard lock(mutex_);
                clean_after_ = std::max(clean_after_, pokes);
                has_clean_ = true;
            }
            shipped_.notify_all();
        } else {
            store_->store.reset();
            // The first failure keeps the first pause and each further one doubles it: with the
            // defaults 1, 2, 4, 8, 16 and 32 seconds, then 60 from there on.
            if (failing) pause = std::min(pause * 2, options_.longest_pause);
            failing = true;
            set_waiting(true);
        }
        if (last) return;
    }
}

bool Shipper::pass() {
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        // A link is no record of this wizard's: what it points at is never sent.
        if (path.extension() == record::kRecordExtension && !it->is_symlink(ec) &&
            it->is_regular_file(ec)) {
            records.push_back(path);
        }
    }
    // Oldest first: the names begin with the start time.
    std::sort(records.begin(), records.end());
    for (const auto& path : records) {
        const auto name = path.filename().string();
        std::error_code e1, e2;
        // Taken before the text is read: a line added in between makes the next look differ from
        // this one, so the file is read again.
        Seen now{.size = fs::file_size(path, e1), .changed = fs::last_write_time(path, e2)};
        if (e1 || e2) continue;
        auto seen = seen_.find(name);
        if (seen != seen_.end() && seen->second.size == now.size &&
            seen->second.changed == now.changed) {
            continue;
        }
        auto text = read_file(path);
        if (!text) continue;
        const auto id = path.stem().string();
        auto summary = summary_of(id, *text, settings_.computer);
        if (!summary) {
            // Not a record (or not yet: its first line is still being written).
            if (text->find('\n') != std::string::npos) seen_[name] = now;
            continue;
        }
        if (!store_->store) {
            auto opened = Store::open(settings_);
            if (!opened) return false;
            store_->store.emplace(std::move(*opened));
        }
        auto& store = *store_->store;
        auto have = store.shipped(id);
        if (!have) return false;
        if (!have->second.empty() && have->second != settings_.computer) {
            // Another computer's run has this name: this one stays in the folder only.
            seen_[name] = now;
            continue;
        }
        auto lines = numbered_lines(*text);
        std::erase_if(lines, [&](const auto& l) { return l.first <= have->first; });
        if (lines.empty() && !have->second.empty()) {
            // The summary may still change with the last line (its end): sent with it.
            auto updated = store.ship(*summary, {});
            if (!updated) return false;
        }
        // 1200 lines in batches of 500 go as 500, 500 and 200. A run the database does not know
        // yet goes round once even without lines, so that its summary is stored.
        for (std::size_t at = 0; at < lines.size() || (at == 0 && have->second.empty());
             at += options_.batch) {
            std::vector<std::pair<long, std::string>> batch(
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + options_.batch, lines.size())));
            auto sent = store.ship(*summary, batch);
            // Giving up here leaves the file out of `seen_`; the next pass asks the database again
            // how far it got and goes on from there.
            if (!sent) return false;
            // Locked only after the network call, so poke() does not wait for the server.
            std::lock_guard lock(mutex_);
            sent_ += batch.size();
            if (lines.empty()) break;
        }
        // Only what was read counts as seen: a record still growing is read again.
        seen_[name] = now;
    }
    return true;
}

}  // namespace tavelle::shopdb
