#pragma once
// One clock for every sleep and deadline. The product runs on the system's monotonic clock; tests
// run long flows on a manual clock that they advance, or that advances itself whenever nothing
// outside the program (a child process, a blocking job) is still running.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/fd.hpp"

namespace tavelle {

class Clock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Completes once the clock reads `when` or later. Abortable like every suspension point.
    virtual asio::awaitable<void> sleep_until(time_point when) = 0;
    asio::awaitable<void> sleep(duration d);

    // A descriptor that becomes readable once the clock reads `when`, for a wait that watches
    // descriptors of its own (a child's pipes); none where the clock has no such descriptor, and
    // the wait then races sleep_until.
    virtual UniqueFd alarm_fd(time_point when) {
        (void)when;
        return {};
    }

    // Brackets work that runs outside the program's own tasks. A self-advancing manual clock does
    // not jump ahead while any is in progress; the system clock ignores them.
    virtual void begin_outside_work() {}
    virtual void end_outside_work() {}
};

// Keeps outside work marked for the lifetime of the guard.
class OutsideWork {
  public:
    explicit OutsideWork(Clock& clock) : clock_(&clock) { clock_->begin_outside_work(); }
    ~OutsideWork() { clock_->end_outside_work(); }
    OutsideWork(const OutsideWork&) = delete;
    OutsideWork& operator=(const OutsideWork&) = delete;

  private:
    Clock* clock_;
};

class SystemClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    asio::awaitable<void> sleep_until(time_point when) override;
    // A timerfd on the monotonic clock, which steady_clock reads.
    UniqueFd alarm_fd(time_point when) override;
};

class ManualClock final : public Clock {
  public:
    enum class Mode { Manual, AutoAdvance };
    explicit ManualClock(Mode mode = Mode::Manual);
    ~ManualClock() override;

    time_point now() const override;
    asio::awaitable<void> sleep_until(time_point when) override;
    void begin_outside_work() override;
    void end_outside_work() override;

    // Moves the clock forward and wakes every sleeper that is due.
    void advance(duration d);
    // Number of tasks sleeping on this clock right now.
    std::size_t sleepers() const;
    // How long until the earliest sleeper is due (zero when it is due already); empty when no
    // task sleeps on this clock.
    std::optional<duration> next_due_in() const;

    struct Sleeper;

  private:
    void wake_due_locked();
    void maybe_jump_locked();

    mutable std::mutex mutex_;
    Mode mode_;
    time_point now_;
    std::size_t outside_work_ = 0;
    std::multimap<time_point, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace tavelle
