#include "runtime/sync.hpp"

#include <algorithm>
#include <exception>

namespace tavelle {

namespace {

// Waits for `parker`'s turn in `waiters`. A task aborted while in line leaves the line; if the
// wake-up had already been handed to it, `hand_on` passes it to the next in line, so an abort
// never swallows a notification or a permit.
template <typename HandOn>
asio::awaitable<void> wait_in_line(std::mutex& mutex, std::deque<std::shared_ptr<Parker>>& waiters,
                                   std::shared_ptr<Parker> parker, HandOn hand_on) {
    std::exception_ptr aborted;
    try {
        co_await parker->wait();
    } catch (...) {
        aborted = std::current_exception();
    }
    if (!aborted) co_return;
    bool handed_over = false;
    {
        std::lock_guard lock(mutex);
        auto it = std::find(waiters.begin(), waiters.end(), parker);
        if (it != waiters.end()) {
            waiters.erase(it);
        } else {
            handed_over = true;
        }
    }
    if (handed_over) hand_on();
    std::rethrow_exception(aborted);
}

}  // namespace

void Notify::notify_one() {
    std::shared_ptr<Parker> waiter;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            pending_ = true;
            return;
        }
        waiter = std::move(waiters_.front());
        waiters_.pop_front();
    }
    waiter->wake();
}

asio::awaitable<void> Notify::notified() {
    auto parker = co_await Parker::create();
    {
        std::lock_guard lock(mutex_);
        if (pending_) {
            pending_ = false;
            co_return;
        }
        waiters_.push_back(parker);
    }
    co_await wait_in_line(mutex_, waiters_, parker, [this] { notify_one(); });
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire(Turn turn) {
    auto parker = co_await Parker::create();
    auto& line = turn == Turn::Ahead ? ahead_ : waiters_;
    {
        std::lock_guard lock(mutex_);
        if (permits_ > 0 && ahead_.empty() && waiters_.empty()) {
            --permits_;
            co_return Permit(this);
        }
        line.push_back(parker);
    }
    co_await wait_in_line(mutex_, line, parker, [this] { release(); });
    co_return Permit(this);  // release() handed its permit straight to us
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return permits_;
}

std::size_t Semaphore::waiting() const {
    std::lock_guard lock(mutex_);
    return ahead_.size() + waiters_.size();
}

void Semaphore::release() {
    std::shared_ptr<Parker> waiter;
    {
        std::lock_guard lock(mutex_);
        auto& line = ahead_.empty() ? waiters_ : ahead_;
        if (line.empty()) {
            ++permits_;
            return;
        }
        waiter = std::move(line.front());
        line.pop_front();
    }
    waiter->wake();
}

}  // namespace tavelle
