// Finding a wireless-debugging service: our own multicast DNS query on a blocking worker, then,
// if that finds nothing, the services the adb server itself has seen (`adb mdns services`), when
// this computer's adb is new enough to have that command.
#include "adb/bridge.hpp"
#include "adb/mdns.hpp"
#include "runtime/blocking.hpp"

namespace tavelle::adb {

asio::awaitable<std::optional<std::string>> DeviceBridge::lookup_mdns_service(
    std::string service_type, std::optional<std::string> instance_name,
    std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
        auto job = [multicast = multicast_, service_type, instance_name, timeout] {
            return multicast(
                service_type,
                instance_name ? std::optional<std::string_view>(*instance_name) : std::nullopt,
                timeout);
        };
        found = co_await run_blocking(runner_.runtime(), std::move(job));
    } catch (const std::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;  // the task is being aborted
    } catch (...) {
        // A failed worker counts as nothing found; the adb server's list is asked instead.
    }
    if (found) co_return found;

    // An adb older than platform tools 30 has no `mdns` command: our own query is all there is.
    auto support = co_await pairing_support();
    if (support == PairingSupport::TooOld) co_return std::nullopt;
    auto services = co_await runner_.run_adb(std::nullopt, argv("mdns", "services"), 15);
    co_return parse_mdns_services(
        services ? *services : std::string(), service_type,
        instance_name ? std::optional<std::string_view>(*instance_name) : std::nullopt);
}

}  // namespace tavelle::adb
