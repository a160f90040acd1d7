#include "runtime/wait.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace tavelle {

using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> notified_into(Notify& notify, bool& woken) {
    co_await notify.notified();
    woken = true;
}

}  // namespace

asio::awaitable<bool> wait_for(Notify& notify, Clock& clock, Clock::duration timeout) {
    // The loser of the race is cancelled, and `||` answers only once it has finished. A
    // notification handed to the cancelled wait before the cancellation reached it is passed on
    // by Notify itself; one that the wait had already received when the sleep won is passed on
    // here.
    bool woken = false;
    auto first = co_await (notified_into(notify, woken) || clock.sleep(timeout));
    if (first.index() == 0) co_return true;
    if (woken) notify.notify_one();
    co_return false;
}

}  // namespace tavelle
