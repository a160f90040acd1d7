#pragma once
// An install from the computer on a phone that asks its person first. MIUI and HyperOS, with
// "Install via USB" on, show a question for every install (`adb install`, `pm install-commit`)
// and hold the command until it is answered; the phone itself gives up after about ten seconds
// and then answers as it does to a "No":
//   adb: failed to install launcher.apk: Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled
//   by user]
// While such an install goes on, the screen says what to tap on the phone (`install-confirm`),
// and an install the phone gave up on is sent again, for as long as a person needs to reach the
// phone (kConfirmWindow, on the runtime's clock). A "No" is remembered by the phone: every later
// install of that app fails at once, so at the end of the window the refusal is named
// (InstallConfirmOnPhone) by the step that installed.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "adb/refusals.hpp"
#include "lib/events.hpp"
#include "runtime/clock.hpp"

namespace tavelle::adb {

// Whether the phone asks about each install, and where the wait is shown.
struct ConfirmingPhone {
    // The phone asks its person (install_refusal_on gives InstallConfirmOnPhone for it).
    bool asks = false;
    // Where `install-confirm` goes; nothing is shown without it.
    const Events* events = nullptr;
};

// How long an install on a phone that asks is tried again while the phone refuses it.
inline constexpr std::chrono::seconds kConfirmWindow{120};
// Between two tries: the person sees the next question this soon after the last one went.
inline constexpr std::chrono::seconds kConfirmRetryPause{5};
// adb's own time-out for one install that may wait on the question: the whole window, so that a
// phone that holds one question open as long does not cut it.
inline constexpr std::uint64_t kConfirmCallSecs = 300;
static_assert(std::chrono::seconds(kConfirmCallSecs) >= kConfirmWindow);

// Runs `attempt` (one install; its answer is adb's output, standard output and error together)
// and answers its output. On a phone that asks: says `install-confirm` "waiting" first and
// "done" at the end, and tries again, kConfirmRetryPause apart, while the answer is the phone's
// install refusal and the window lasts.
asio::awaitable<std::string> install_confirmed(
    Clock& clock, ConfirmingPhone phone, std::function<asio::awaitable<std::string>()> attempt);

// The refusal in an install's answer (read_refusal), as it stands on this phone: on a phone that
// asks, the installs it refuses are the ones its person did not confirm (InstallConfirmOnPhone).
std::optional<Refusal> read_install_refusal(const ConfirmingPhone& phone, std::string_view answer);

}  // namespace tavelle::adb
