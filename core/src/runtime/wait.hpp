#pragma once
// Waiting for a notification, but not for ever.

#include <asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "runtime/sync.hpp"

namespace tavelle {

// Returns true once `notify` wakes this task (or had a wake-up pending), false when `timeout`
// passes on `clock` first. A wake-up that arrives as the time runs out is not lost: the call
// answers false and the wake-up stays pending for the next wait. Abortable like every wait.
asio::awaitable<bool> wait_for(Notify& notify, Clock& clock, Clock::duration timeout);

}  // namespace tavelle
