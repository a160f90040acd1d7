/*
 * Keeps a map from adb serial to the phone's own number, shared under mutex_. learn() prunes the
 * map and picks whom to ask under the lock, asks the phones without it, then locks again to store
 * each answer. Readers get copies, never references into the map.
 */
#include "adb/serial_numbers.hpp"

#include <algorithm>
#include <set>

#include "adb/properties.hpp"

namespace tavelle::adb {

asio::awaitable<void> SerialNumberMemory::learn(AdbRunner& runner,
                                                const std::vector<ListedDevice>& listed) {
    std::set<std::string, std::less<>> usable;
    for (const auto& line : listed) {
        if (line.usable) usable.insert(line.serial);
    }
    std::vector<std::string> to_ask;
    {
        // This block ends the lock before the first co_await, so readers aren't held up while a
        // phone answers.
        std::lock_guard lock(mutex_);
        std::erase_if(numbers_, [&](const auto& entry) { return !usable.contains(entry.first); });
        if (usable.size() < 2) co_return;
        for (const auto& serial : usable) {
            // Known and pending count together: with 6 known, at most 2 more are asked.
            if (numbers_.size() + to_ask.size() >= kMostAsked) break;
            if (!numbers_.contains(serial)) to_ask.push_back(serial);
        }
    }
    for (auto& serial : to_ask) {
        // Two searches at once may both ask a new line: they learn the same answer.
        auto answer =
            co_await runner.adb_device(serial, argv("shell", "getprop", "ro.serialno"), 8);
        auto number = serial_number_value(answer);
        if (number.empty()) continue;
        std::lock_guard lock(mutex_);
        // The line may have left a newer list meanwhile; the next search forgets it then.
        numbers_.insert_or_assign(std::move(serial), std::move(number));
    }
}

std::optional<std::string> SerialNumberMemory::of(std::string_view serial) const {
    std::lock_guard lock(mutex_);
    auto it = numbers_.find(serial);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
}

SerialNumberOf SerialNumberMemory::lookup() const {
    // Captures the bare `this`, so the memory must outlive the returned function; each call sees
    // what has been learned by then.
    return [this](std::string_view serial) { return of(serial); };
}

std::size_t SerialNumberMemory::size() const {
    std::lock_guard lock(mutex_);
    return numbers_.size();
}

}  // namespace tavelle::adb
