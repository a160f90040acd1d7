/*
 * Repeats an install on a phone that asks its person, until the answer is no longer the blocked
 * refusal or the window runs out, and emits an event before the first try and after the last. The
 * loop hands back the raw answer of the last try; turning it into a refusal that fits the phone is
 * a separate step, done by read_install_refusal on that text.
 */
#include "adb/install_confirm.hpp"

#include "adb/refusals.hpp"
#include "lib/run_events.hpp"
#include "lib/run_log.hpp"

namespace tavelle::adb {

namespace {

void say(const ConfirmingPhone& phone, std::string_view phase, std::string_view message) {
    if (phone.events == nullptr) return;
    namespace ev = run_events::install_confirm;
    nlohmann::ordered_json payload;
    payload[ev::kPhase] = phase;
    payload[ev::kMessage] = message;
    phone.events->emit(ev::kName, payload);
}

}  // namespace

std::optional<Refusal> read_install_refusal(const ConfirmingPhone& phone, std::string_view answer) {
    auto refusal = read_refusal(RefusedCommand::Install, answer);
    if (refusal == Refusal::InstallBlocked && phone.asks) return Refusal::InstallConfirmOnPhone;
    return refusal;
}

asio::awaitable<std::string> install_confirmed(
    Clock& clock, ConfirmingPhone phone, std::function<asio::awaitable<std::string>()> attempt) {
    if (!phone.asks) {
        auto answer = co_await attempt();
        co_return answer;
    }
    namespace ev = run_events::install_confirm;
    say(phone, ev::kWaiting, install_confirm_waiting_sentence());
    const auto deadline = clock.now() + kConfirmWindow;
    std::string answer;
    int tries = 0;
    for (;;) {
        answer = co_await attempt();
        ++tries;
        const bool refused =
            read_refusal(RefusedCommand::Install, answer) == Refusal::InstallBlocked;
        // The coming pause is counted in, so no sleep starts that would reach the deadline. With
        // 120 s and 5 s, a refusal at 114 s is followed by another try at 119 s, while one at 115
        // s ends the loop.
        if (!refused || clock.now() + kConfirmRetryPause >= deadline) break;
        co_await clock.sleep(kConfirmRetryPause);
    }
    if (tries > 1) run_log::note("installConfirmTries", {{"tries", tries}});
    say(phone, ev::kDone, "");
    co_return answer;
}

}  // namespace tavelle::adb
