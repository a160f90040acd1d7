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

// One phone's answer for a service type: the instance it advertises under and where.
struct MdnsAnswer {
    // "adb-R58M40ABCDE-abc" for the owner "adb-R58M40ABCDE-abc._adb-tls-connect._tcp.local";
    // empty when not known.
    std::string instance;
    // "<responder ip>:<port>": the port from the SRV record, the address from the datagram's
    // sender (the SRV target host is not looked up).
    std::string address;
    bool operator==(const MdnsAnswer&) const = default;
};

// The instance part of an SRV owner: what stands before "." + `type_key` (compared
// case-insensitively); the owner as it is when it does not end so.
std::string mdns_instance(std::string_view owner, std::string_view type_key);

// Sends the query once from each lookup source address and gathers every answer that arrives
// until `timeout` has passed, each (instance, address) once, in the order they arrived. With
// `instance_name`, it ends as soon as that very instance (case-insensitive) has answered. Empty
// at once when no socket could send. Blocks: run it on a blocking worker.
std::vector<MdnsAnswer> multicast_browse(std::string_view service_type,
                                         std::optional<std::string_view> instance_name,
                                         std::chrono::milliseconds timeout);

// The same, sending from the given local addresses instead of the enumerated ones.
std::vector<MdnsAnswer> multicast_browse(std::string_view service_type,
                                         std::optional<std::string_view> instance_name,
                                         std::chrono::milliseconds timeout,
                                         std::span<const Ipv4> sources);

// The address a lookup takes from the answers: without `instance_name` the first; with it the
// first whose instance contains it (case-insensitive), and otherwise the first of all.
std::optional<std::string> pick_service(std::span<const MdnsAnswer> answers,
                                        std::optional<std::string_view> instance_name);

// The phones among the answers: one answer for each instance (or, where the instance is not
// known, each address), the first one seen.
std::vector<MdnsAnswer> distinct_phones(std::span<const MdnsAnswer> answers);

// The answer of the phone that just paired: its instance is `guid` (case-insensitive), when adb
// named one, and its address is on `host`, the address the pairing service answered from.
std::optional<std::string> paired_phone_address(std::span<const MdnsAnswer> answers,
                                                std::optional<std::string_view> guid,
                                                std::string_view host);

// "192.168.1.42" of "192.168.1.42:37123": everything before the last colon.
std::string_view address_host(std::string_view address);

// Every answer in `adb mdns services` output for the service type, in order, for example
//   List of discovered mdns services
//   adb-R58M40ABCDE-abc	_adb-tls-connect._tcp	192.168.1.42:41111
// gives {"adb-R58M40ABCDE-abc", "192.168.1.42:41111"}: the line's first and last
// white-space-separated words (the instance is empty when the line has only one).
std::vector<MdnsAnswer> parse_mdns_service_list(std::string_view adb_output,
                                                std::string_view service_type);

// Picks the endpoint out of `adb mdns services` output, for example
//   List of discovered mdns services
//   adb-R58M40ABCDE-abc	_adb-tls-connect._tcp	192.168.1.42:41111
// The first line naming the service type (and, if given, the instance, case-insensitive) gives
// its last white-space-separated word.
std::optional<std::string> parse_mdns_services(std::string_view adb_output,
                                               std::string_view service_type,
                                               std::optional<std::string_view> instance_name);

}  // namespace tavelle::adb
