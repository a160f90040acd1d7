#include "runtime/wait.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace tavelle {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> wait_for(Notify& notify, Clock& clock, Clock::duration timeout) {
    // The loser of the race is cancelled; a notification that had already been handed to the
    // cancelled wait is passed on again by Notify itself.
    auto first = co_await (notify.notified() || clock.sleep(timeout));
    co_return first.index() == 0;
}

}  // namespace tavelle
