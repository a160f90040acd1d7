/*
 * A worker thread asks the store which phones other computers hold and swaps the answer in whole
 * under the mutex, where busy() looks a serial up. The lock is taken only once the query is done,
 * so a slow server does not hold up a caller.
 */
#include "shopdb/busy.hpp"

#include <optional>

#include "shopdb/store.hpp"

namespace tavelle::shopdb {

BusyPhones::BusyPhones(Settings settings, std::chrono::milliseconds every)
    : settings_(std::move(settings)), every_(every) {
    thread_ = std::thread([this] { loop(); });
}

BusyPhones::~BusyPhones() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool BusyPhones::busy(std::string_view serial) const {
    std::lock_guard lock(mutex_);
    return busy_.find(serial) != busy_.end();
}

void BusyPhones::loop() {
    std::optional<Store> store;
    for (;;) {
        std::set<std::string, std::less<>> now;
        if (!store) {
            if (auto opened = Store::open(settings_)) store.emplace(std::move(*opened));
        }
        if (store) {
            if (auto held = store->held_elsewhere(settings_.computer)) {
                now.insert(held->begin(), held->end());
            } else {
                // Dropping the store makes the next round open a new one; `now` stays empty, so
                // the phones of the last look are forgotten.
                store.reset();
            }
        }
        std::unique_lock lock(mutex_);
        busy_ = std::move(now);
        if (wake_.wait_for(lock, every_, [&] { return stop_; })) return;
    }
}

}  // namespace tavelle::shopdb
