#include "runtime/clock.hpp"

#include <sys/timerfd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/task.hpp"

namespace tavelle {

asio::awaitable<void> Clock::sleep(duration d) {
    co_await sleep_until(now() + d);
}

asio::awaitable<void> SystemClock::sleep_until(time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
}

UniqueFd SystemClock::alarm_fd(time_point when) {
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer) return {};
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    itimerspec at{};
    // A deadline already past (or at the clock's start) fires at once: zero would disarm it.
    at.it_value.tv_sec = since > 0 ? static_cast<time_t>(since / 1'000'000'000) : 0;
    at.it_value.tv_nsec = since > 0 ? static_cast<long>(since % 1'000'000'000) : 1;
    if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) return {};
    return timer;
}

struct ManualClock::Sleeper {
    std::shared_ptr<Parker> parker;
};

ManualClock::ManualClock(Mode mode) : mode_(mode), now_(std::chrono::steady_clock::now()) {}

ManualClock::~ManualClock() = default;

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

std::optional<Clock::duration> ManualClock::next_due_in() const {
    std::lock_guard lock(mutex_);
    if (sleepers_.empty()) return std::nullopt;
    return std::max(duration::zero(), sleepers_.begin()->first - now_);
}

asio::awaitable<void> ManualClock::sleep_until(time_point when) {
    auto sleeper = std::make_shared<Sleeper>(co_await Parker::create());
    {
        std::lock_guard lock(mutex_);
        if (when <= now_) co_return;
        sleepers_.emplace(when, sleeper);
        maybe_jump_locked();
    }
    // However the sleep ends (woken, aborted, or its task's frame destroyed unresumed when its
    // runtime goes), the clock lets go of it: a sleeper left behind would hold a timer of a
    // runtime that no longer exists, and touch it when its time comes.
    struct Leave {
        ManualClock* clock;
        std::shared_ptr<Sleeper> sleeper;
        bool woken = false;  // then the clock let go of it already
        ~Leave() {
            if (woken) return;
            std::lock_guard lock(clock->mutex_);
            std::erase_if(clock->sleepers_,
                          [&](const auto& entry) { return entry.second == sleeper; });
            clock->maybe_jump_locked();
        }
    } leave{this, sleeper};
    co_await sleeper->parker->wait();
    leave.woken = true;
}

void ManualClock::advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    wake_due_locked();
    maybe_jump_locked();
}

void ManualClock::begin_outside_work() {
    std::lock_guard lock(mutex_);
    ++outside_work_;
}

void ManualClock::end_outside_work() {
    std::lock_guard lock(mutex_);
    if (outside_work_ > 0) --outside_work_;
    maybe_jump_locked();
}

void ManualClock::wake_due_locked() {
    while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
        sleepers_.begin()->second->parker->wake();
        sleepers_.erase(sleepers_.begin());
    }
}

void ManualClock::maybe_jump_locked() {
    if (mode_ != Mode::AutoAdvance || outside_work_ > 0 || sleepers_.empty()) return;
    now_ = std::max(now_, sleepers_.begin()->first);
    wake_due_locked();
}

}  // namespace tavelle
