// Wireless debugging by address: switching a USB phone to TCP, pairing with the six-digit code,
// and connecting to an address the operator typed or that the network lookup found. adb's exit
// codes mean little here (`adb connect` exits 0 when refused): the texts decide.
#include <fmt/format.h>

#include <cstdio>

#include "adb/bridge.hpp"
#include "adb/pair_output.hpp"
#include "adb/wifi_address.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

// The phone's Wi-Fi address: wlan0's from `ip -f inet addr show wlan0`, or else that of the
// route whose device is the Wi-Fi interface in `ip route` (wifi_address.hpp reads both); never
// mobile data's or the hotspot's, which the computer cannot reach.
asio::awaitable<WirelessResult> DeviceBridge::enable_wireless(std::string usb_device_id) {
    std::optional<std::string> ip;
    auto addr = co_await runner_.adb_device(
        usb_device_id, argv("shell", "ip", "-f", "inet", "addr", "show", "wlan0"), 10);
    if (addr) ip = wifi_address_from_addr(*addr);
    if (!ip) {
        auto route = co_await runner_.adb_device(usb_device_id, argv("shell", "ip", "route"), 10);
        if (route) ip = wifi_address_from_routes(*route);
    }
    if (!ip) {
        co_return WirelessResult::failure(std::string(texts::kNoWifi));
    }

    auto tcpip = co_await runner_.adb_device(usb_device_id, argv("tcpip", "5555"), 20);
    std::string said = tcpip ? *tcpip : std::string();
    auto lower = to_lower_ascii(said);
    if (lower.find("restarting") == std::string::npos && lower.find("5555") == std::string::npos) {
        co_return WirelessResult::failure(fmt::format(texts::kWirelessModeFailed, trim(said)));
    }
    co_await pause(std::chrono::seconds(2));  // adb on the phone restarts on TCP

    std::string address = *ip + ":5555";
    (void)co_await runner_.run_adb(std::nullopt, argv("connect", address), 20);
    co_await pause(std::chrono::seconds(1));
    bool online = co_await is_device_online(address);
    if (online) co_return WirelessResult::success(address);
    co_return WirelessResult::failure(std::string(texts::kWirelessNotConnected));
}

// `adb pair` prints "Successfully paired to 192.168.1.42:37123 [guid=adb-...]" on success and,
// for example, "Failed: Wrong password or connection was dropped." when the phone did not take
// the code (pair_output.hpp reads them). An adb older than platform tools 30 answers
// "adb: unknown command pair" instead.
asio::awaitable<WirelessResult> DeviceBridge::wireless_pair(std::string pair_address,
                                                            std::string code) {
    std::string address(trim(pair_address));
    std::string pin(trim(code));
    if (address.find(':') == std::string::npos) {
        co_return WirelessResult::failure(std::string(texts::kPairAddressFormat));
    }
    if (pin.empty()) {
        co_return WirelessResult::failure(std::string(texts::kPairCodeMissing));
    }
    auto support = co_await pairing_support();
    if (support == PairingSupport::TooOld) {
        co_return WirelessResult::failure(std::string(kAdbTooOldToPair));
    }
    auto paired = co_await runner_.run_adb(std::nullopt, argv("pair", address, pin), 45);
    std::string said = paired ? *paired : std::string();
    if (is_unknown_command(said, "pair")) {
        remember_cannot_pair();
        co_return WirelessResult::failure(std::string(kAdbTooOldToPair));
    }
    const PairAnswer answer = read_pair_output(said);
    auto lower = to_lower_ascii(said);
    // "başarıyla" is matched as written: ASCII lower-casing leaves its letters alone.
    if (answer.kind == PairAnswer::Kind::Paired || lower.find("başarıyla") != std::string::npos) {
        remember_paired(address, answer.guid);
        co_return WirelessResult::success(std::nullopt);
    }
    note_pair_failure(address, said);
    if (auto sentence = pair_failure_sentence(answer.kind)) {
        co_return WirelessResult::failure(std::string(*sentence));
    }
    std::string detail(trim(said));
    if (lower.find("failed") != std::string::npos || lower.find("error") != std::string::npos ||
        detail.empty()) {
        co_return WirelessResult::failure(fmt::format(texts::kPairFailed, detail));
    }
    co_return WirelessResult::failure(fmt::format(texts::kPairUncertain, detail));
}

void note_pair_failure(std::string_view address, std::string_view said) {
    const std::string line = pair_diagnostic(address, said);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    run_log::note("diagnostic", {{"line", line}});
}

asio::awaitable<bool> DeviceBridge::attempt_connect(std::string address) {
    (void)co_await runner_.run_adb(std::nullopt, argv("connect", address), 30);
    co_await pause(std::chrono::milliseconds(1200));
    bool online = co_await is_device_online(address);
    if (online) co_return true;
    // Otherwise adb would keep retrying the dead address in the background.
    (void)co_await runner_.run_adb(std::nullopt, argv("disconnect", address), 10);
    co_return false;
}

// Without an address that answers, the phone is looked up on the network. In a shop several
// phones may have wireless debugging on: the phone the pairing code just paired is taken alone,
// else the one phone that answered; of several, none, since connecting one means setting it up.
// A phone reached that way after a typed address did not answer is never passed off as the
// phone at that address: the answer says it stands in for it.
asio::awaitable<std::expected<WirelessConnection, std::string>> DeviceBridge::connect_wireless(
    std::string address) {
    std::string typed(trim(address));
    if (!typed.empty() && typed.find(':') != std::string::npos) {
        bool connected = co_await attempt_connect(typed);
        if (connected) {
            forget_paired();
            co_return WirelessConnection{typed, std::nullopt};
        }
    }
    auto answers = co_await find_services(std::string(kConnectService), std::nullopt,
                                          std::chrono::milliseconds(2500));
    std::optional<std::string> found;
    if (auto paired = recently_paired()) {
        found = paired_phone_address(
            answers, paired->guid ? std::optional<std::string_view>(*paired->guid) : std::nullopt,
            paired->host);
    } else {
        auto phones = distinct_phones(answers);
        if (phones.size() > 1) {
            co_return std::unexpected(
                typed.empty() ? std::string(texts::kSeveralPhonesOnNetwork)
                              : fmt::format(texts::kTypedAddressSilentSeveralPhones, typed));
        }
        if (!phones.empty()) found = phones.front().address;
    }
    if (found) {
        bool connected = co_await attempt_connect(*found);
        if (connected) {
            forget_paired();
            co_return WirelessConnection{
                *found, typed.empty() ? std::nullopt : std::optional<std::string>(typed)};
        }
    }

    std::string detail = typed.empty() ? std::string(texts::kPhoneNotOnNetwork)
                                       : fmt::format(texts::kNeitherAddressAnswered, typed);
    co_return std::unexpected(fmt::format(texts::kConnectFailed, detail));
}

// A phone paired by code is looked for by the wireless_connect that follows, the page's next
// step; one that never follows is forgotten after a while, so that it cannot keep a later
// connect from finding another phone.
constexpr auto kPairedRemembered = std::chrono::minutes(10);

void DeviceBridge::remember_paired(std::string_view address, std::optional<std::string> guid) {
    std::lock_guard lock(paired_mutex_);
    paired_ = PairedPhone{std::move(guid), std::string(address_host(address)),
                          runner_.runtime().clock().now()};
}

std::optional<DeviceBridge::PairedPhone> DeviceBridge::recently_paired() {
    std::lock_guard lock(paired_mutex_);
    if (paired_ && runner_.runtime().clock().now() - paired_->when > kPairedRemembered) {
        paired_.reset();
    }
    return paired_;
}

void DeviceBridge::forget_paired() {
    std::lock_guard lock(paired_mutex_);
    paired_.reset();
}

namespace {

// The model as the notice names it: the phone's own text, cut and with its control characters
// shown as escapes.
constexpr std::size_t kShownModel = 64;

std::string shown_model(std::string_view model) {
    return terminal_text(utf8_lossy(model.substr(0, kShownModel)));
}

}  // namespace

asio::awaitable<WirelessResult> DeviceBridge::wireless_connect(std::string address) {
    auto connected = co_await connect_wireless(std::move(address));
    if (!connected) co_return WirelessResult::failure(connected.error());
    auto result = WirelessResult::success(connected->serial);
    if (connected->instead_of) {
        const std::string model = shown_model(co_await get_device_friendly_name(connected->serial));
        const std::string phone =
            model.empty() ? connected->serial : fmt::format("{} ({})", model, connected->serial);
        result.instead_of = connected->instead_of;
        result.notice = fmt::format(texts::kConnectedInstead, *connected->instead_of, phone);
        run_log::note("connectedInstead",
                      {{"typed", *connected->instead_of}, {"serial", connected->serial}});
    }
    co_return result;
}

}  // namespace tavelle::adb
