/*
 * Runs asio tasks on worker threads and gives them their abort and their parking.
 * TaskHandle::abort posts a terminal cancellation to the task's strand; a task parked in
 * Parker::wait then sees its timer end early and throws operation_aborted, which failure_from
 * turns into an aborted outcome. Parker::wake ends the same timer but sets woken_ first, and that
 * flag tells a wake from an abort.
 */
#include "runtime/task.hpp"

#include <algorithm>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/use_awaitable.hpp>

namespace tavelle {

Runtime::Runtime(unsigned threads, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      work_(asio::make_work_guard(io_)),
      blocking_(4) {
    // hardware_concurrency may answer 0 when the count is unknown; the maximum then gives 2
    // threads.
    if (threads == 0) threads = std::max(2U, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    stop();
}

// Must not run on one of the worker threads, since a thread cannot join itself. The destructor's
// call after an explicit stop finds threads_ empty and joins nothing twice.
void Runtime::stop() {
    stopping_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    blocking_.stop();
    blocking_.join();
}

namespace detail {
TaskFailure failure_from(std::exception_ptr e, bool abort_requested) {
    try {
        std::rethrow_exception(e);
    } catch (const asio::multiple_exceptions& err) {
        // An aborted race ends both of its branches; the first one tells what happened.
        return failure_from(err.first_exception(), abort_requested);
    } catch (const std::system_error& err) {
        // Both conditions count: operation_aborted without a requested abort is an ordinary
        // failure and keeps its own text.
        if (abort_requested && err.code() == asio::error::operation_aborted) {
            return {.aborted = true, .what = "aborted"};
        }
        return {.aborted = false, .what = err.what()};
    } catch (const std::exception& err) {
        return {.aborted = false, .what = err.what()};
    } catch (...) {
        return {.aborted = false, .what = "unknown failure"};
    }
}
}  // namespace detail

void TaskHandle::abort() const {
    if (!control_ || control_->finished) return;
    // Set before the signal is posted, so failure_from sees the request once the cancellation ends
    // the task.
    control_->abort_requested = true;
    asio::post(control_->strand, [c = control_] {
        if (!c->finished) c->signal.emit(asio::cancellation_type::terminal);
    });
}

TaskHandle spawn_detached(Runtime& runtime, asio::awaitable<void> task) {
    return spawn(runtime, std::move(task), [](TaskOutcome<void>) {});
}

asio::awaitable<std::shared_ptr<Parker>> Parker::create() {
    co_return std::make_shared<Parker>(co_await asio::this_coro::executor);
}

Parker::Parker(asio::any_io_executor executor) : timer_(std::move(executor)) {
    timer_.expires_at(asio::steady_timer::time_point::max());
}

void Parker::wake() {
    if (woken_.exchange(true)) return;
    // The cancel runs on the parked task's own strand, so it can never race the wait's start.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> Parker::wait() {
    if (woken_) co_return;
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (woken_) co_return;
    // The timer never expires, so an early end without a wake is the task's abort.
    throw std::system_error(asio::error::operation_aborted);
}

}  // namespace tavelle
