#pragma once
// Tasks on the multi-threaded runtime: each task runs on its own strand, so its steps never run
// at the same time, and can be aborted through its handle. An abort takes effect at the task's
// next suspension point, where the pending wait ends with asio's operation_aborted.

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"

namespace tavelle {

using Strand = asio::strand<asio::io_context::executor_type>;

class Runtime {
  public:
    // `threads` 0 means the number of cores, at least two.
    explicit Runtime(unsigned threads = 0, std::shared_ptr<Clock> clock = nullptr);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    Strand make_strand() { return asio::make_strand(io_); }
    Clock& clock() { return *clock_; }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // Stops the worker threads after the work that is ready now; pending tasks are dropped.
    void stop();
    bool stopping() const { return stopping_.load(); }

  private:
    std::shared_ptr<Clock> clock_;
    std::atomic<bool> stopping_{false};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
};

// How a task ended when it did not return a value.
struct TaskFailure {
    bool aborted = false;
    std::string what;
};

template <typename T>
using TaskOutcome = std::expected<T, TaskFailure>;

namespace detail {
struct TaskControl {
    explicit TaskControl(Strand s) : strand(std::move(s)) {}
    Strand strand;
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
    std::atomic<bool> abort_requested{false};
};

TaskFailure failure_from(std::exception_ptr e, bool abort_requested);
}  // namespace detail

class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskControl> control)
        : control_(std::move(control)) {}

    // Requests the abort; safe from any thread, and a no-op once the task has ended.
    void abort() const;
    bool finished() const { return !control_ || control_->finished.load(); }

  private:
    std::shared_ptr<detail::TaskControl> control_;
};

// Starts `task` on a fresh strand. `done(TaskOutcome<T>)` runs on that strand when it ends.
template <typename T, typename Done>
TaskHandle spawn(Runtime& runtime, asio::awaitable<T> task, Done done) {
    auto control = std::make_shared<detail::TaskControl>(runtime.make_strand());
    auto slot = control->signal.slot();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(
            control->strand, std::move(task),
            asio::bind_cancellation_slot(
                slot, [control, done = std::move(done)](std::exception_ptr e) mutable {
                    control->finished = true;
                    if (e) {
                        done(TaskOutcome<void>(std::unexpect,
                                               detail::failure_from(e, control->abort_requested)));
                    } else {
                        done(TaskOutcome<void>());
                    }
                }));
    } else {
        asio::co_spawn(
            control->strand, std::move(task),
            asio::bind_cancellation_slot(
                slot, [control, done = std::move(done)](std::exception_ptr e, T value) mutable {
                    control->finished = true;
                    if (e) {
                        done(TaskOutcome<T>(std::unexpect,
                                            detail::failure_from(e, control->abort_requested)));
                    } else {
                        done(TaskOutcome<T>(std::move(value)));
                    }
                }));
    }
    return TaskHandle(std::move(control));
}

// Starts a task whose end nobody waits for.
TaskHandle spawn_detached(Runtime& runtime, asio::awaitable<void> task);


// A parked task that another thread wakes. The building block of the channels, the notification
// and the semaphore: a timer that never expires, cancelled on the task's own strand to wake it.
class Parker : public std::enable_shared_from_this<Parker> {
  public:
    static asio::awaitable<std::shared_ptr<Parker>> create();
    explicit Parker(asio::any_io_executor executor);

    // Thread-safe; a wake before the wait makes the wait return at once.
    void wake();
    bool woken() const { return woken_.load(); }
    // Returns once woken. Throws operation_aborted when the task is aborted first.
    asio::awaitable<void> wait();

  private:
    asio::steady_timer timer_;
    std::atomic<bool> woken_{false};
};

}  // namespace tavelle
