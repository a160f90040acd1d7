#pragma once
// Finding the phone's wireless-debugging port: a one-shot multicast DNS query for the adb service
// type (the phone answers with an SRV record naming its port), and the fallback through the
// output of `adb mdns services`.
//
// This header and its source use std::optional rather than std::expected: the fuzz target builds
// mdns.cpp alone with clang++-14, which cannot compile libstdc++ 12's <expected>.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::adb {

// An IPv4 address, most significant octet first (10.77.0.1 is {10, 77, 0, 1}).
using Ipv4 = std::array<std::uint8_t, 4>;

// The key a service type is matched by: without its trailing dot, lower-cased.
// "_adb-tls-connect._tcp.local." -> "_adb-tls-connect._tcp.local"
std::string mdns_type_key(std::string_view service_type);

// A standard query (id 0, no flags) with one question: PTR records of `type_key`, class IN with
// the unicast-response bit set.
std::vector<std::uint8_t> build_mdns_query(std::string_view type_key);

// A domain name read from a message, and where the message continues after it.
struct MdnsName {
    std::string text;  // labels joined with dots, each decoded as UTF-8 (invalid bytes -> U+FFFD)
    std::size_t next;  // offset just past the name as written at the starting offset
};

// Reads the name at `offset`, following compression pointers (at most 32). nullopt when the name
// runs past the end of the message or has too many pointers.
std::optional<MdnsName> read_mdns_name(std::span<const std::uint8_t> message, std::size_t offset);

struct SrvCandidate {
    // The SRV record's owner, e.g. "adb-R58M40ABCDE-abc._adb-tls-connect._tcp.local".
    std::string owner;
    std::uint16_t port = 0;
};

// Every SRV record in the answer, authority and additional sections whose owner (lower-cased)
// ends with `type_key`, in message order. Parsing stops at the first record that does not fit;
// the candidates found before it are kept.
std::vector<SrvCandidate> parse_mdns_response(std::span<const std::uint8_t> datagram,
                                              std::string_view type_key);

// Whether a local address is used to send the query from: not loopback (127.0.0.0/8), not
// link-local (169.254.0.0/16).
bool is_lookup_source(const Ipv4& address);

// The local IPv4 addresses (getifaddrs, in enumeration order) that pass is_lookup_source.
std::vector<Ipv4> lookup_source_addresses();

// Sends the query once from each lookup source address and collects answers until `timeout` has
// passed. Returns "<responder ip>:<port>": the first candidate at once without `instance_name`;
// with it, the first candidate whose owner contains it (case-insensitive) at once, and otherwise,
// after the timeout, the first candidate seen. nullopt at once when no socket could send.
// Blocks: run it on a blocking worker.
std::optional<std::string> multicast_lookup(std::string_view service_type,
                                            std::optional<std::string_view> instance_name,
                                            std::chrono::milliseconds timeout);

// The same, sending from the given local addresses instead of the enumerated ones.
std::optional<std::string> multicast_lookup(std::string_view service_type,
                                            std::optional<std::string_view> instance_name,
                                            std::chrono::milliseconds timeout,
                                            std::span<const Ipv4> sources);

// Picks the endpoint out of `adb mdns services` output, for example
//   List of discovered mdns services
//   adb-R58M40ABCDE-abc	_adb-tls-connect._tcp	192.168.1.42:41111
// The first line naming the service type (and, if given, the instance, case-insensitive) gives
// its last white-space-separated word.
std::optional<std::string> parse_mdns_services(std::string_view adb_output,
                                               std::string_view service_type,
                                               std::optional<std::string_view> instance_name);

}  // namespace tavelle::adb
