// libFuzzer target for the multicast DNS reader: arbitrary bytes as a received datagram, as
// `adb mdns services` output and as a service type to build a query from; and for the reader of
// adb's own server lines, the bytes split into a command's two streams. Besides the sanitizers'
// checks it traps when a result breaks what callers rely on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "adb/mdns.hpp"
#include "adb/server_signs.hpp"
#include "lib/text.hpp"

namespace {

constexpr std::string_view kTypeKey = "_adb-tls-connect._tcp.local";

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelle::adb;
    const std::span<const std::uint8_t> bytes(data, size);

    // As a response: every candidate is an SRV owner of the asked type.
    for (const SrvCandidate& candidate : parse_mdns_response(bytes, kTypeKey)) {
        check(lower(candidate.owner).ends_with(kTypeKey));
    }

    // Names at the first offsets: a readable name ends inside the message, after its start.
    const std::size_t offsets = size < 40 ? size : 40;
    for (std::size_t offset = 0; offset <= offsets; ++offset) {
        if (const auto name = read_mdns_name(bytes, offset)) {
            check(name->next > offset && name->next <= size);
        }
    }

    // As `adb mdns services` output: an endpoint is one non-empty word.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& instance :
         {std::optional<std::string_view>(), std::optional<std::string_view>("adb-R58M40ABCDE")}) {
        if (const auto endpoint =
                parse_mdns_services(text, "_adb-tls-connect._tcp.local.", instance)) {
            check(!endpoint->empty());
            for (char c : *endpoint)
                check(!is_space(c));
        }
    }

    // As the whole list: each answer's address is one non-empty word, and every choice among
    // the answers is one of their addresses.
    const auto listed = parse_mdns_service_list(text, "_adb-tls-connect._tcp.local.");
    for (const MdnsAnswer& answer : listed) {
        check(!answer.address.empty());
        for (char c : answer.address)
            check(!is_space(c));
    }
    const auto is_listed = [&](const std::optional<std::string>& address) {
        if (!address) return true;
        for (const MdnsAnswer& answer : listed) {
            if (answer.address == *address) return true;
        }
        return false;
    };
    check(is_listed(pick_service(listed, std::nullopt)));
    check(is_listed(pick_service(listed, "adb-R58M40ABCDE")));
    check(pick_service(listed, std::nullopt).has_value() == !listed.empty());
    const auto phones = distinct_phones(listed);
    check(phones.size() <= listed.size() && phones.empty() == listed.empty());
    const auto paired = paired_phone_address(listed, "adb-R58M40ABCDE", "192.168.1.42");
    check(is_listed(paired));
    if (paired) check(address_host(*paired) == "192.168.1.42");

    // As a service type: the query is one readable question and carries no answers.
    const std::string key = mdns_type_key(text.substr(0, 300));
    const std::vector<std::uint8_t> query = build_mdns_query(key);
    const auto question = read_mdns_name(query, 12);
    check(question.has_value() && question->next + 4 == query.size());
    check(parse_mdns_response(query, key).empty());

    // As a command's standard output and error: what is left of the error stream is a part of it,
    // and a command that never reached the phone printed nothing on standard output.
    const std::size_t half = size / 2;
    const auto signs = read_server_signs(text.substr(0, half), text.substr(half));
    check(signs.err.size() <= size - half);
    // Standard output of a command that never reached the phone holds adb's words alone: its
    // install note ("Performing Push Install") and its refusal, adb 29's or adb 34's.
    if (signs.unknown_device) {
        for (const auto line : tavelle::split_lines(text.substr(0, half))) {
            const auto t = tavelle::trim(line);
            check(t.empty() || t.starts_with("Performing ") || is_adb_refusal(t) ||
                  t == "- waiting for device -");
        }
    }
    // adb's wait for the phone, looked for while adb runs: a whole line of its own, ending in
    // the fresh bytes, and read as adb's own line (never handed on).
    for (std::size_t fresh : {std::size_t{0}, size / 3, size}) {
        if (!tavelle::adb::holds_device_wait(text, fresh)) continue;
        check(text.find("- waiting for device -") != std::string_view::npos);
        check(read_server_signs("", text).waits);
    }
    // A refusal is one of adb's own lines, in one of its two wordings.
    if (is_adb_refusal(text)) {
        const auto t = tavelle::trim(text);
        check(t.find('\n') == std::string_view::npos &&
              (t.starts_with("error: ") || t.starts_with("adb: ")));
    }
    return 0;
}
