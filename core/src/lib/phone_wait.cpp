#include "lib/phone_wait.hpp"

#include <algorithm>
#include <string>

#include "lib/run_log.hpp"

namespace tavelle::phone_wait {

namespace {

long long ms_of(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

void note(std::string_view name, Clock::duration took, Clock::duration bound, bool met) {
    nlohmann::ordered_json fields;
    fields[std::string(kWait)] = name;
    fields[std::string(kMs)] = ms_of(took);
    fields[std::string(kBoundMs)] = ms_of(bound);
    fields[std::string(kEndedBy)] = met ? kByCondition : kByBound;
    run_log::note(kFact, fields);
}

asio::awaitable<Waited> until(Clock& clock, std::string_view name, Clock::duration bound,
                              std::function<asio::awaitable<bool>()> condition,
                              FirstRead first_read, Clock::duration interval) {
    // The name outlives the caller's text: the coroutine may be resumed after it is gone.
    const std::string wait_name(name);
    const auto started = clock.now();
    const auto deadline = started + bound;
    Waited waited;
    // A read slower than the interval is followed by the next at once, never by two.
    const auto first = first_read == FirstRead::AtOnce ? started : started + interval;
    for (auto next = first; next < deadline; next = std::max(next + interval, clock.now())) {
        if (clock.now() < next) co_await clock.sleep_until(next);
        if (clock.now() >= deadline) break;
        if (co_await condition()) {
            waited.met = true;
            break;
        }
    }
    if (!waited.met && clock.now() < deadline) co_await clock.sleep_until(deadline);
    waited.took = clock.now() - started;
    note(wait_name, waited.took, bound, waited.met);
    co_return waited;
}

}  // namespace tavelle::phone_wait
