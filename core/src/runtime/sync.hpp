#pragma once
// Waiting between tasks: one-shot channels (with and without a value), a wake-one notification
// that remembers one pending wake-up, and a counting semaphore. Every wait is abortable, and no
// lock is held across a suspension.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/task.hpp"

namespace tavelle {

namespace detail {
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;  // sent, or the sender was dropped
    std::shared_ptr<Parker> waiter;
};
}  // namespace detail

template <typename T>
class OneShotSender {
  public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close(std::nullopt);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { close(std::nullopt); }

    // Delivers the value; the sender is spent afterwards.
    void send(T value) { close(std::move(value)); }

  private:
    void close(std::optional<T> value) {
        if (!state_) return;
        std::shared_ptr<Parker> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->closed) {
                state_->closed = true;
                state_->value = std::move(value);
                waiter = std::move(state_->waiter);
            }
        }
        if (waiter) waiter->wake();
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
  public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}

    // The value, or nullopt once the sender is dropped without sending.
    asio::awaitable<std::optional<T>> receive() {
        auto parker = co_await Parker::create();
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) co_return std::move(state_->value);
            state_->waiter = parker;
        }
        co_await parker->wait();
        std::lock_guard lock(state_->mutex);
        co_return std::move(state_->value);
    }

  private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// A one-shot signal without a value: receive() answers true when fired, false when dropped.
struct Fired {};
using SignalSender = OneShotSender<Fired>;
using SignalReceiver = OneShotReceiver<Fired>;
inline std::pair<SignalSender, SignalReceiver> one_shot_signal() {
    return one_shot<Fired>();
}

// Wakes one waiting task; with nobody waiting, the next wait returns at once (one wake-up is
// remembered, never more).
class Notify {
  public:
    void notify_one();
    asio::awaitable<void> notified();

  private:
    std::mutex mutex_;
    bool pending_ = false;
    std::deque<std::shared_ptr<Parker>> waiters_;
};

class Semaphore {
  public:
    explicit Semaphore(std::size_t permits) : permits_(permits) {}

    // Gives the permit back when it goes out of scope.
    class Permit {
      public:
        explicit Permit(Semaphore* owner) : owner_(owner) {}
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&&) = delete;
        ~Permit() {
            if (owner_) owner_->release();
        }

      private:
        Semaphore* owner_;
    };

    // Ahead: served before every waiter in line (after earlier Ahead ones), for work that
    // finishes something already begun.
    enum class Turn { InLine, Ahead };
    asio::awaitable<Permit> acquire(Turn turn = Turn::InLine);
    std::size_t available() const;
    std::size_t waiting() const;

  private:
    void release();

    mutable std::mutex mutex_;
    std::size_t permits_;
    std::deque<std::shared_ptr<Parker>> ahead_;
    std::deque<std::shared_ptr<Parker>> waiters_;
};

}  // namespace tavelle
