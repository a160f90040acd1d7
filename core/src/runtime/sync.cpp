#include "runtime/sync.hpp"

#include <algorithm>
#include <exception>

namespace tavelle {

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
    std::exception_ptr aborted;
    try {
        co_await parker->wait();
    } catch (...) {
        aborted = std::current_exception();
    }
    if (!aborted) co_return;
    bool woken_meanwhile = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(waiters_.begin(), waiters_.end(), parker);
        if (it != waiters_.end()) {
            waiters_.erase(it);
        } else {
            woken_meanwhile = true;
        }
    }
    // A wake-up that reached this aborted waiter is handed on rather than lost.
    if (woken_meanwhile) notify_one();
    std::rethrow_exception(aborted);
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    auto parker = co_await Parker::create();
    {
        std::lock_guard lock(mutex_);
        if (permits_ > 0 && waiters_.empty()) {
            --permits_;
            co_return Permit(this);
        }
        waiters_.push_back(parker);
    }
    std::exception_ptr aborted;
    try {
        co_await parker->wait();
    } catch (...) {
        aborted = std::current_exception();
    }
    if (!aborted) co_return Permit(this);  // release() handed its permit straight to us
    bool handed_over = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(waiters_.begin(), waiters_.end(), parker);
        if (it != waiters_.end()) {
            waiters_.erase(it);
        } else {
            handed_over = true;
        }
    }
    if (handed_over) release();
    std::rethrow_exception(aborted);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return permits_;
}

void Semaphore::release() {
    std::shared_ptr<Parker> waiter;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++permits_;
            return;
        }
        waiter = std::move(waiters_.front());
        waiters_.pop_front();
    }
    waiter->wake();
}

}  // namespace tavelle
