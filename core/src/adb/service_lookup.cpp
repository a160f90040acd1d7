// Finding a wireless-debugging service: our own multicast DNS query on a blocking worker, then,
// if that finds nothing, the services the adb server itself has seen (`adb mdns services`), when
// this computer's adb is new enough to have that command. Debian's adb 34 lists nothing there,
// so on Debian our own query is all there is.
#include "adb/bridge.hpp"
#include "adb/mdns.hpp"
#include "runtime/blocking.hpp"

namespace tavelle::adb {

asio::awaitable<std::vector<MdnsAnswer>> DeviceBridge::browse(
    std::string service_type, std::optional<std::string> instance_name,
    std::chrono::milliseconds timeout) {
    std::vector<MdnsAnswer> answers;
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
        auto job = [multicast = multicast_, service_type, instance_name, timeout] {
            return multicast(
                service_type,
                instance_name ? std::optional<std::string_view>(*instance_name) : std::nullopt,
                timeout);
        };
        answers = co_await run_blocking(runner_.runtime(), std::move(job));
    } catch (const std::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;  // the task is being aborted
    } catch (...) {
        // A failed worker counts as nothing found; the adb server's list is asked instead.
    }
    co_return answers;
}

asio::awaitable<std::string> DeviceBridge::adb_service_list() {
    // An adb older than platform tools 30 has no `mdns` command.
    auto support = co_await pairing_support();
    if (support == PairingSupport::TooOld) co_return std::string();
    auto services = co_await runner_.run_adb(std::nullopt, argv("mdns", "services"), 15);
    co_return services ? *services : std::string();
}

asio::awaitable<std::optional<std::string>> DeviceBridge::lookup_mdns_service(
    std::string service_type, std::optional<std::string> instance_name,
    std::chrono::milliseconds timeout) {
    auto answers = co_await browse(service_type, instance_name, timeout);
    auto found = pick_service(
        answers, instance_name ? std::optional<std::string_view>(*instance_name) : std::nullopt);
    if (found) co_return found;
    auto listed = co_await adb_service_list();
    co_return parse_mdns_services(
        listed, service_type,
        instance_name ? std::optional<std::string_view>(*instance_name) : std::nullopt);
}

asio::awaitable<std::vector<MdnsAnswer>> DeviceBridge::find_services(
    std::string service_type, std::optional<std::string> instance_name,
    std::chrono::milliseconds timeout) {
    auto answers = co_await browse(service_type, instance_name, timeout);
    if (!answers.empty()) co_return answers;
    auto listed = co_await adb_service_list();
    co_return parse_mdns_service_list(listed, service_type);
}

asio::awaitable<std::vector<std::string>> DeviceBridge::phones_on_network() {
    auto answers = co_await find_services(std::string(kConnectService), std::nullopt,
                                          std::chrono::milliseconds(2500));
    std::vector<std::string> addresses;
    for (const MdnsAnswer& phone : distinct_phones(answers))
        addresses.push_back(phone.address);
    co_return addresses;
}

}  // namespace tavelle::adb
