#pragma once
// State shared between the commands and the work already under way: the provisioning-active flag,
// four slots and the account re-check signal. A slot's mutex is held only to store or take, never
// across a wait; taking leaves the slot empty, so each waiting step gets at most one answer.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace tavelle {

template <typename T>
class Slot {
  public:
    // Stores `value`, handing back what was there before.
    std::optional<T> store(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::optional<T>(std::move(value)));
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return !value_.has_value();
    }
    // Whether a value is held and `test` holds for it; the value stays in the slot.
    template <typename Test>
    bool holds(Test test) const {
        std::lock_guard lock(mutex_);
        return value_.has_value() && test(*value_);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

struct SharedState {
    // True exactly while the page shows a screen that must not be closed.
    std::atomic<bool> provisioning_active{false};
    Slot<TaskHandle> provisioning_task;
    // Counts cancel_provisioning calls: a start still reading the phone before its run exists
    // sees that it was cancelled meanwhile.
    std::atomic<std::uint64_t> cancels{0};
    // Fired by the operator once the accounts have been removed by hand.
    Slot<SignalSender> accounts_cleared;
    // The operator's choice after a device-owner failure: true retries with a reboot.
    Slot<OneShotSender<bool>> device_owner_retry;
    Notify account_recheck;
    // "Tekrar kontrol et" while a run waits on a phone that something stands in the way of.
    Notify phone_recheck;
    Slot<std::string> reconnect_address;
};

}  // namespace tavelle
