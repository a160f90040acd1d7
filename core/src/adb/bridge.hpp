#pragma once
// The device bridge: finding phones, bringing them onto wireless debugging and pairing them by QR
// code. Every phone operation goes through the adb runner; every pause through the runtime clock.

#include <asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "adb/adb_version.hpp"
#include "adb/devices.hpp"
#include "adb/mdns.hpp"
#include "adb/runner.hpp"
#include "adb/serial_numbers.hpp"
#include "runtime/clock.hpp"

namespace tavelle::adb {

// Outcome of the wireless commands: the phone's wireless serial on success, the Turkish message
// for the operator on failure. A connect whose typed address did not answer, and that reached
// another phone found on the network instead, says so: `instead_of` is the typed address and
// `notice` the sentence naming the phone it reached, for the operator to confirm or correct.
struct WirelessResult {
    bool ok = false;
    std::optional<std::string> wireless_id;
    std::optional<std::string> error;
    std::optional<std::string> instead_of;
    std::optional<std::string> notice;

    static WirelessResult success(std::optional<std::string> id) {
        return {true, std::move(id), {}, {}, {}};
    }
    static WirelessResult failure(std::string message) {
        return {false, {}, std::move(message), {}, {}};
    }
};
// {"ok", "wirelessId", "error"}, and after them {"insteadOf", "notice"} only when the connect
// reached another phone than the one at the typed address.
nlohmann::ordered_json to_json(const WirelessResult& result);

// What connect_wireless reached: the serial, and the typed address when that did not answer and
// the serial is another phone's, found on the network.
struct WirelessConnection {
    std::string serial;
    std::optional<std::string> instead_of;
};

// Writes what `adb pair` said about `address` to standard error and the run log, where the
// operator's plain sentence leaves it out.
void note_pair_failure(std::string_view address, std::string_view said);

inline constexpr std::string_view kPairingService = "_adb-tls-pairing._tcp.local.";
inline constexpr std::string_view kConnectService = "_adb-tls-connect._tcp.local.";

// The multicast half of a service lookup, blocking: every answer within the time-out (see
// multicast_browse). Replaceable so that tests never send a datagram on the machine's own
// network; a replacement may also answer one address (an optional text), which then stands for
// one phone whose instance name is not known.
class MulticastLookup {
  public:
    using Browse = std::function<std::vector<MdnsAnswer>(
        std::string_view service_type, std::optional<std::string_view> instance_name,
        std::chrono::milliseconds timeout)>;

    MulticastLookup() = default;
    MulticastLookup(std::nullptr_t) {}
    template <typename F>
    requires std::invocable<F&, std::string_view, std::optional<std::string_view>,
                            std::chrono::milliseconds>
    MulticastLookup(F f) {
        using Answer = std::invoke_result_t<F&, std::string_view, std::optional<std::string_view>,
                                            std::chrono::milliseconds>;
        if constexpr (std::is_convertible_v<Answer, std::vector<MdnsAnswer>>) {
            browse_ = std::move(f);
        } else {
            browse_ = [f = std::move(f)](std::string_view type,
                                         std::optional<std::string_view> instance,
                                         std::chrono::milliseconds timeout) mutable {
                std::optional<std::string> one = f(type, instance, timeout);
                std::vector<MdnsAnswer> answers;
                if (one) answers.push_back(MdnsAnswer{{}, std::move(*one)});
                return answers;
            };
        }
    }

    explicit operator bool() const { return static_cast<bool>(browse_); }
    std::vector<MdnsAnswer> operator()(std::string_view service_type,
                                       std::optional<std::string_view> instance_name,
                                       std::chrono::milliseconds timeout) const {
        return browse_(service_type, instance_name, timeout);
    }

  private:
    Browse browse_;
};

class DeviceBridge {
  public:
    using MulticastLookup = adb::MulticastLookup;

    explicit DeviceBridge(AdbRunner& runner, MulticastLookup multicast = nullptr);

    // Discovery. Phones `busy` names are left out of the search (see parse_device_list); lines
    // are one phone when the phones' serial numbers say so (remembered from poll to poll).
    void set_busy_check(std::function<bool(std::string_view serial)> busy) { busy_ = std::move(busy); }
    asio::awaitable<DeviceStatus> poll_device_connection();
    asio::awaitable<std::string> get_device_friendly_name(std::string device_id);
    asio::awaitable<bool> is_device_online(std::string serial);
    // Gives a phone that just came back a moment to settle: 600 ms, then 1200 ms more.
    asio::awaitable<bool> confirm_online(std::string serial);

    // Wireless debugging by address.
    asio::awaitable<WirelessResult> enable_wireless(std::string usb_device_id);
    asio::awaitable<WirelessResult> wireless_pair(std::string pair_address, std::string code);
    asio::awaitable<WirelessResult> wireless_connect(std::string address);
    // The connected serial (and whether it stands in for a typed address that did not answer),
    // or the Turkish error text.
    asio::awaitable<std::expected<WirelessConnection, std::string>> connect_wireless(
        std::string address);
    asio::awaitable<bool> attempt_connect(std::string address);

    // QR pairing: one poll looks for the scanned code, pairs, then connects.
    asio::awaitable<WirelessResult> wireless_qr_poll(std::string name, std::string password);

    // The phone's "ip:port" for a wireless-debugging service: a multicast query of our own first,
    // then the adb server's service list.
    asio::awaitable<std::optional<std::string>> lookup_mdns_service(
        std::string service_type, std::optional<std::string> instance_name,
        std::chrono::milliseconds timeout);
    // Every phone's answer for the service type within `timeout`: those of our multicast query,
    // or, when it heard none, the adb server's list. With `instance_name` the query ends as soon
    // as that instance answered.
    asio::awaitable<std::vector<MdnsAnswer>> find_services(std::string service_type,
                                                           std::optional<std::string> instance_name,
                                                           std::chrono::milliseconds timeout);
    // The addresses of the phones advertising wireless debugging (2.5 s of listening), one each.
    asio::awaitable<std::vector<std::string>> phones_on_network();

    // The serial numbers known of the lines listed, for tests.
    const SerialNumberMemory& serial_numbers() const { return serial_numbers_; }

  private:
    asio::awaitable<void> pause(std::chrono::milliseconds d);
    // One `adb devices -l` listing read as the search's answer, asking the new lines who they are.
    asio::awaitable<DeviceStatus> classify(std::string listing);

    // The adb program a run would start: its real path and modification time.
    struct AdbProgram {
        std::string path;
        std::int64_t modified = 0;
        auto operator<=>(const AdbProgram&) const = default;
    };
    std::optional<AdbProgram> adb_program() const;
    // Whether this adb can pair, from `adb version` asked once per program.
    asio::awaitable<PairingSupport> pairing_support();
    // After adb answered "unknown command pair".
    void remember_cannot_pair();

    // The multicast query on a blocking worker; nothing when it fails.
    asio::awaitable<std::vector<MdnsAnswer>> browse(std::string service_type,
                                                    std::optional<std::string> instance_name,
                                                    std::chrono::milliseconds timeout);
    // `adb mdns services`, or "" when this adb has no such command or it failed.
    asio::awaitable<std::string> adb_service_list();

    // The phone the pairing code just paired, until a connect reaches it: the next connect
    // without an address takes this phone only, whoever else answers.
    struct PairedPhone {
        std::optional<std::string> guid;
        std::string host;
        Clock::time_point when;
    };
    void remember_paired(std::string_view address, std::optional<std::string> guid);
    std::optional<PairedPhone> recently_paired();
    void forget_paired();

    AdbRunner& runner_;
    MulticastLookup multicast_;
    std::mutex paired_mutex_;
    std::optional<PairedPhone> paired_;
    std::function<bool(std::string_view)> busy_;
    SerialNumberMemory serial_numbers_;
    std::mutex support_mutex_;
    std::map<AdbProgram, PairingSupport> pairing_support_;
};

}  // namespace tavelle::adb
