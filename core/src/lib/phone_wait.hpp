#pragma once
// A wait for something the phone does in its own time (the device owner settling, the launcher
// storing its configuration or coming back after a restart, an account going), read on the
// phone at a short interval. It ends as soon as its condition holds and never later than its
// bound, which is the fixed wait it replaces: a phone that never shows the condition is served
// exactly as one that was simply waited for, and one that shows it at once costs a read.
//
// Each wait is noted in the run's record (`waited`): its name, how long it took, its bound and
// whether the condition or the bound ended it, so a phone that always needs the bound shows up.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string_view>

#include "runtime/clock.hpp"

namespace tavelle::phone_wait {

using namespace std::chrono_literals;

// How often a condition is read: often enough that a run goes on within a quarter second of the
// phone, seldom enough that a slow phone is not flooded (a read is one short adb command).
inline constexpr auto kInterval = 250ms;

// The record's fact and its fields.
inline constexpr std::string_view kFact = "waited";
inline constexpr std::string_view kWait = "wait";
inline constexpr std::string_view kMs = "ms";
inline constexpr std::string_view kBoundMs = "boundMs";
inline constexpr std::string_view kEndedBy = "endedBy";
inline constexpr std::string_view kByCondition = "condition";
inline constexpr std::string_view kByBound = "bound";

struct Waited {
    // The condition held (false: the bound ended the wait).
    bool met = false;
    Clock::duration took{};
};

// Reads `condition` at once (or, with `first_read` After, one interval on: the caller has just
// read it) and then every `interval` until it answers true or `bound` has passed on `clock`
// since the call; the wait is over at the bound at the latest (no read starts at or after it,
// and a read in flight then is let finish). Notes the wait in the run's record as `name`.
// Abortable like every wait.
enum class FirstRead { AtOnce, After };
asio::awaitable<Waited> until(Clock& clock, std::string_view name, Clock::duration bound,
                              std::function<asio::awaitable<bool>()> condition,
                              FirstRead first_read = FirstRead::AtOnce,
                              Clock::duration interval = kInterval);

// Notes a wait that ended without `until` (its reads are the run's own commands).
void note(std::string_view name, Clock::duration took, Clock::duration bound, bool met);

}  // namespace tavelle::phone_wait
