#include "provision/connection.hpp"

#include <fmt/format.h>

#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <system_error>

#include "lib/core_texts.hpp"
#include "lib/run_events.hpp"
#include "lib/run_log.hpp"

namespace tavelle::provision {

using adb::argv;
using namespace std::chrono_literals;

namespace {

// How long a phone the server lost gets to come back, on the run's clock, and how often it is
// looked for meanwhile.
constexpr auto kComeBackWithin = 60s;
constexpr auto kLookAgain = 1s;
// A cable phone is back by itself within seconds of a server restart: only a phone still away
// after this long is most likely unplugged (or off the network), and the operator is told so.
constexpr auto kTellAwayAfter = 5s;

bool is_wireless(const std::string& serial) {
    return serial.find(':') != std::string::npos;
}

// The whole seconds from `now` until `end`, a part of a second counting as one: 60 at the start
// of the wait, 1 in its last second.
std::int64_t seconds_until(Clock::time_point end, Clock::time_point now) {
    if (now >= end) return 0;
    return std::chrono::ceil<std::chrono::seconds>(end - now).count();
}

// Sets a flag for as long as it lives.
struct Raised {
    std::atomic<bool>& flag;
    ~Raised() { flag = false; }
};

}  // namespace

ConnectionKeeper::ConnectionKeeper(adb::AdbRunner& runner, adb::DeviceBridge& bridge,
                                   const Events& events, PhoneIdentity identity)
    : runner_(runner), bridge_(bridge), events_(events), identity_(std::move(identity)) {}

asio::awaitable<void> ConnectionKeeper::keep(std::string serial) {
    hold_.reset();
    run_executor_ = co_await asio::this_coro::executor;
    {
        std::lock_guard lock(mutex_);
        serial_ = serial;
    }
    hold_ = runner_.keep_linked(std::move(serial), shared_from_this());
}

void ConnectionKeeper::pause() {
    hold_.reset();
}

void ConnectionKeeper::status(std::string_view phase, std::string_view message,
                              std::optional<std::int64_t> seconds_left) const {
    nlohmann::ordered_json payload;
    payload[run_events::connection::kPhase] = phase;
    payload[run_events::connection::kMessage] = message;
    if (seconds_left) payload[run_events::connection::kSecondsLeft] = *seconds_left;
    events_.emit(run_events::connection::kName, payload);
}

void ConnectionKeeper::server_started(const std::optional<std::string>& other_version) {
    if (!other_version || other_adb_told_.exchange(true)) return;
    auto adb = runner_.resolve_adb().value_or(runner_.locate_adb());
    run_log::note("otherAdb", {{"serverVersion", *other_version}, {"adb", adb}});
    status(run_events::connection::kOtherAdb, fmt::format(texts::kOtherAdb, adb));
}

asio::awaitable<bool> ConnectionKeeper::bring_back(std::string serial) {
    // Another task's command to the phone (the page's) gets adb's answer as it was.
    auto executor = co_await asio::this_coro::executor;
    if (executor != run_executor_) co_return false;
    {
        std::lock_guard lock(mutex_);
        if (serial != serial_) co_return false;
    }
    if (bringing_back_.exchange(true)) co_return false;
    Raised raised{bringing_back_};
    auto& clock = runner_.runtime().clock();
    const bool wireless = is_wireless(serial);
    run_log::note("connectionLost", {{"serial", serial}});
    status(run_events::connection::kRenewing, texts::kRenewingConnection);

    const auto since = clock.now();
    const auto give_up = since + kComeBackWithin;
    for (;;) {
        // A new server knows a Wi-Fi phone only once it is connected to again. A link left
        // offline is disconnected when the connect does not bring it up (adb answers "already
        // connected" to it and does nothing), so the next connect starts clean.
        bool listed = false;
        if (wireless) {
            listed = co_await bridge_.attempt_connect(serial);
        } else {
            listed = co_await bridge_.is_device_online(serial);
        }
        if (listed) {
            // Over the cable the serial is the phone's own; at a Wi-Fi address another phone of
            // the shop could answer.
            bool same = true;
            if (wireless) same = co_await is_same_phone(runner_, serial, identity_);
            if (same) {
                run_log::note("connectionBack", {{"serial", serial}});
                status(run_events::connection::kRenewed, "");
                co_return true;
            }
        }
        if (clock.now() >= give_up) break;
        // Not back yet: after every look the operator is told how long the run still waits, so
        // the count goes down on screen, and once the phone has stayed away for a while, what to
        // do (it is most likely unplugged, or off the network).
        const auto away = clock.now() - since >= kTellAwayAfter;
        status(run_events::connection::kRenewing,
               !away ? texts::kRenewingConnection
                     : (wireless ? texts::kPhoneAwayWifi : texts::kPhoneAwayCable),
               seconds_until(give_up, clock.now()));
        co_await clock.sleep(kLookAgain);
    }
    run_log::note("connectionGone", {{"serial", serial}});
    status(run_events::connection::kLost, texts::kConnectionLost);
    // The run stops here as a cancel stops it, at this suspension point: every step before has
    // left the phone in a state the next run reads and carries on from.
    throw std::system_error(make_error_code(asio::error::operation_aborted));
}

}  // namespace tavelle::provision
