// QR pairing. The phone scans "WIFI:T:ADB;S:<name>;P:<password>;;", then advertises its pairing
// service under <name>; each poll looks for it, pairs with the password, and then looks for the
// connect service of that phone and connects.
#include <fmt/format.h>

#include "adb/bridge.hpp"
#include "adb/pair_output.hpp"
#include "lib/core_texts.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

asio::awaitable<WirelessResult> DeviceBridge::wireless_qr_poll(std::string name,
                                                               std::string password) {
    // An adb that cannot pair is said at once, before the operator scans a code for nothing.
    auto support = co_await pairing_support();
    if (support == PairingSupport::TooOld) {
        co_return WirelessResult::failure(std::string(kAdbTooOldToPair));
    }
    auto pairing = co_await lookup_mdns_service(std::string(kPairingService), name,
                                                std::chrono::milliseconds(1000));
    // The page keeps polling quietly while the error says "okutulmadı".
    if (!pairing) co_return WirelessResult::failure(std::string(texts::kQrNotScanned));

    auto paired = co_await runner_.run_adb(std::nullopt, argv("pair", *pairing, password), 45);
    std::string said = paired ? *paired : std::string();
    if (is_unknown_command(said, "pair")) {
        remember_cannot_pair();
        co_return WirelessResult::failure(std::string(kAdbTooOldToPair));
    }
    const PairAnswer answer = read_pair_output(said);
    if (answer.kind != PairAnswer::Kind::Paired) {
        note_pair_failure(*pairing, said);
        if (auto sentence = pair_failure_sentence(answer.kind)) {
            co_return WirelessResult::failure(std::string(*sentence));
        }
        co_return WirelessResult::failure(fmt::format(texts::kQrPairFailed, trim(said)));
    }

    // Only the phone that just paired is connected: its connect service is advertised under the
    // GUID adb printed, from the address its pairing service answered from. Another phone of the
    // shop that answers first is passed over.
    const std::string host(address_host(*pairing));
    constexpr int kConnectAttempts = 14;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        co_await pause(std::chrono::milliseconds(300));
        auto answers = co_await find_services(std::string(kConnectService), answer.guid,
                                              std::chrono::milliseconds(1200));
        auto address = paired_phone_address(
            answers, answer.guid ? std::optional<std::string_view>(*answer.guid) : std::nullopt,
            host);
        if (!address) continue;
        (void)co_await runner_.run_adb(std::nullopt, argv("connect", *address), 30);
        co_await pause(std::chrono::milliseconds(700));
        bool online = co_await is_device_online(*address);
        if (online) co_return WirelessResult::success(*address);
    }
    co_return WirelessResult::failure(std::string(texts::kQrPairedNotConnected));
}

}  // namespace tavelle::adb
