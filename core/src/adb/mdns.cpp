/*
 * Finds service endpoints in two independent ways: by sending a multicast DNS query and parsing
 * the datagrams that come back, or by reading the text adb prints. In the first, multicast_browse
 * normalises the service type, sends one query per local address, then polls those sockets in
 * turn, passes each datagram to parse_mdns_response and joins the sender's address with the
 * record's port. The selection functions work on the resulting MdnsAnswer list, and
 * parse_mdns_service_list yields the same type, so they can be applied to either source. Malformed
 * or unreachable input gives fewer or no results, not an error.
 */
#include "adb/mdns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "lib/text.hpp"

namespace tavelle::adb {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeSrv = 33;
// The low bits are class IN and the top bit asks for a unicast reply. The query sockets sit on a
// port the system picks and do not join the multicast group, so a reply sent only to the group
// would not reach them.
constexpr std::uint16_t kClassInUnicastResponse = 0x8001;
constexpr int kMaxPointers = 32;
constexpr std::size_t kReceiveBuffer = 4096;
constexpr long kReceiveTimeoutMicros = 200'000;
constexpr std::uint16_t kMdnsPort = 5353;
constexpr const char* kMdnsGroup = "224.0.0.251";


// Reads two bytes, high one first, without a bounds check: the caller must already know that at +
// 1 lies inside d.
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

// Owns one socket descriptor.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The moved-from socket is left with -1, which the destructor skips. Without that, moving a
    // Socket into the vector in multicast_browse would close the descriptor the vector now holds.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_;
};

// Builds the number with the first octet on top, then converts it to network order: {10, 77, 0, 1}
// becomes 0x0A4D0001 before htonl.
in_addr to_in_addr(const Ipv4& a) {
    in_addr addr{};
    addr.s_addr =
        htonl((static_cast<std::uint32_t>(a[0]) << 24) | (static_cast<std::uint32_t>(a[1]) << 16) |
              (static_cast<std::uint32_t>(a[2]) << 8) | a[3]);
    return addr;
}

// A UDP socket bound to `source`, port 0, that has sent `query` to the multicast group.
std::optional<Socket> send_query_from(const Ipv4& source, std::span<const std::uint8_t> query) {
    // The descriptor is owned from here on, so each early return below closes it.
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return std::nullopt;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr = to_in_addr(source);
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::nullopt;
    }

    timeval tv{};
    tv.tv_sec = 0;
    tv.tv_usec = kReceiveTimeoutMicros;
    // Unlike the interface option below, this one must succeed: without a receive time-out,
    // recvfrom in multicast_browse could block for good and the deadline would not be looked at
    // again.
    if (::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return std::nullopt;
    }

    // Send through the interface that owns the source address, not wherever the routing table
    // sends multicast; on a machine with several networks each socket queries its own. Without
    // this option the route decides, so a failure here is not fatal.
    const in_addr iface = local.sin_addr;
    (void)::setsockopt(sock.fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMdnsPort);
    if (::inet_pton(AF_INET, kMdnsGroup, &group.sin_addr) != 1) return std::nullopt;
    const ssize_t sent = ::sendto(sock.fd(), query.data(), query.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&group), sizeof group);
    // A query that was not sent whole counts as not sent, and the socket is dropped, so the browse
    // does not wait on a source that asked nothing.
    if (sent < 0 || static_cast<std::size_t>(sent) != query.size()) return std::nullopt;
    return sock;
}

// Gives the numeric address without the sender's port, since the port that matters comes from the
// SRV record. An unknown address family or a failed conversion gives nullopt.
std::optional<std::string> sender_ip(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
        return std::string(text);
    }
    if (from.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) {
            return std::nullopt;
        }
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

std::string mdns_type_key(std::string_view service_type) {
    if (!service_type.empty() && service_type.back() == '.') service_type.remove_suffix(1);
    return to_lower_ascii(service_type);
}

std::vector<std::uint8_t> build_mdns_query(std::string_view type_key) {
    std::vector<std::uint8_t> q = {
        0, 0,  // id
        0, 0,  // flags: standard query
        0, 1,  // one question
        0, 0,  // no answers
        0, 0,  // no authority records
        0, 0,  // no additional records
    };
    std::size_t start = 0;
    // The comparison is <= so that the last label, which has no dot after it, ends the loop
    // cleanly. For "_tcp.local" (10 characters) start goes 0, 5, 11, and the bytes written are 4,
    // "_tcp", 5, "local", then the closing 0. A trailing dot would only add an empty label, which
    // is skipped.
    while (start <= type_key.size()) {
        std::size_t dot = type_key.find('.', start);
        if (dot == std::string_view::npos) dot = type_key.size();
        std::string_view label = type_key.substr(start, dot - start);
        // An empty label would end the name early and one over 63 bytes would read as a
        // compression pointer; neither occurs in a service type, so they are left out or cut.
        if (label.size() > 63) label = label.substr(0, 63);
        if (!label.empty()) {
            q.push_back(static_cast<std::uint8_t>(label.size()));
            q.insert(q.end(), label.begin(), label.end());
        }
        start = dot + 1;
    }
    q.push_back(0);
    q.push_back(static_cast<std::uint8_t>(kTypePtr >> 8));
    q.push_back(static_cast<std::uint8_t>(kTypePtr & 0xFF));
    q.push_back(static_cast<std::uint8_t>(kClassInUnicastResponse >> 8));
    q.push_back(static_cast<std::uint8_t>(kClassInUnicastResponse & 0xFF));
    return q;
}

std::optional<MdnsName> read_mdns_name(std::span<const std::uint8_t> message, std::size_t offset) {
    std::string text;
    bool first_label = true;
    std::size_t pos = offset;
    std::optional<std::size_t> after_first_pointer;
    int pointers = 0;
    // Each step either reads a label lying wholly inside the message or follows one of at most
    // 32 pointers, so the loop ends within (32 + 1) * message.size() steps.
    while (true) {
        if (pos >= message.size()) return std::nullopt;
        const std::uint8_t len = message[pos];
        // A zero length ends the name. If a pointer was followed, pos is by now somewhere else in
        // the message, so the caller must continue after the first pointer and not after this
        // byte.
        if (len == 0) return MdnsName{std::move(text), after_first_pointer.value_or(pos + 1)};
        if (len >= 0xC0) {
            if (pos + 1 >= message.size()) return std::nullopt;
            // Pointers may lead forwards or back to themselves, as nothing here checks their
            // direction. This count is what stops a cycle: the 33rd pointer makes the name
            // unreadable.
            if (pointers == kMaxPointers) return std::nullopt;
            ++pointers;
            if (!after_first_pointer) after_first_pointer = pos + 2;
            // The lower six bits of the first byte and the whole second byte form an offset from
            // the start of the message: 0xC0 0x0C gives 12, the first byte after the header.
            pos = (static_cast<std::size_t>(len & 0x3F) << 8) | message[pos + 1];
            continue;
        }
        // Lengths 64..191 are not valid in DNS but are read as plain label lengths.
        const std::size_t begin = pos + 1;
        // pos is below message.size() here, so begin is at most the size and the subtraction
        // cannot wrap. Adding len to begin and comparing would work too, but this form keeps the
        // subspan below within bounds by itself.
        if (len > message.size() - begin) return std::nullopt;
        if (!first_label) text.push_back('.');
        first_label = false;
        auto label = message.subspan(begin, len);
        text +=
            utf8_lossy(std::string_view(reinterpret_cast<const char*>(label.data()), label.size()));
        pos = begin + len;
    }
}

std::vector<SrvCandidate> parse_mdns_response(std::span<const std::uint8_t> datagram,
                                              std::string_view type_key) {
    std::vector<SrvCandidate> found;
    if (datagram.size() < kHeaderSize) return found;
    const std::size_t questions = be16(datagram, 4);
    // The three record sections follow each other in the same format, so their counts are added
    // and read in one loop. The sum is taken as std::size_t, so three 16-bit counts cannot
    // overflow it.
    const std::size_t records =
        std::size_t{be16(datagram, 6)} + be16(datagram, 8) + be16(datagram, 10);

    std::size_t pos = kHeaderSize;
    for (std::size_t i = 0; i < questions; ++i) {
        const auto name = read_mdns_name(datagram, pos);
        if (!name) return found;
        // read_mdns_name returns a next that is at most the datagram's size, so the subtraction
        // cannot wrap. The questions are only stepped over, but they must be read because a name
        // has no fixed length.
        if (datagram.size() - name->next < 4) return found;  // type, class
        pos = name->next + 4;
    }

    for (std::size_t i = 0; i < records; ++i) {
        auto owner = read_mdns_name(datagram, pos);
        if (!owner) return found;
        pos = owner->next;
        if (datagram.size() - pos < 10) return found;  // type, class, ttl, data length
        const std::uint16_t type = be16(datagram, pos);
        const std::size_t data_length = be16(datagram, pos + 8);
        const std::size_t data = pos + 10;
        // The data length is the sender's claim and is checked before it is used. Once it passes,
        // pos below lands inside the datagram or exactly at its end, where the next name read
        // fails and ends the parsing.
        if (datagram.size() - data < data_length) return found;
        // SRV data: priority (2), weight (2), port (2), target name.
        if (type == kTypeSrv && data_length >= 6 &&
            to_lower_ascii(owner->text).ends_with(type_key)) {
            found.push_back(SrvCandidate{std::move(owner->text), be16(datagram, data + 4)});
        }
        // Moves by the declared length whatever the type, so records of other types, and the SRV
        // target name left unread, do not disturb the position of the next record.
        pos = data + data_length;
    }
    return found;
}

bool is_lookup_source(const Ipv4& address) {
    if (address[0] == 127) return false;
    if (address[0] == 169 && address[1] == 254) return false;
    return true;
}

std::vector<Ipv4> lookup_source_addresses() {
    std::vector<Ipv4> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs can list an interface with no address, whose ifa_addr is null, so that test
        // has to come before the family is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        const std::uint32_t host = ntohl(v4->sin_addr.s_addr);
        const Ipv4 address = {
            static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
            static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
        if (is_lookup_source(address)) result.push_back(address);
    }
    ::freeifaddrs(list);
    return result;
}

std::string mdns_instance(std::string_view owner, std::string_view type_key) {
    const std::string lower = to_lower_ascii(owner);
    const std::string suffix = "." + to_lower_ascii(type_key);
    // The size must be strictly greater, so an owner that is nothing but the suffix is returned
    // whole and not as an empty instance. ASCII lower-casing keeps the length, so the cut found on
    // the lower-cased copy also fits the original, whose case is kept.
    if (lower.size() > suffix.size() && lower.ends_with(suffix)) {
        return std::string(owner.substr(0, owner.size() - suffix.size()));
    }
    return std::string(owner);
}

std::vector<MdnsAnswer> multicast_browse(std::string_view service_type,
                                         std::optional<std::string_view> instance_name,
                                         std::chrono::milliseconds timeout) {
    const std::vector<Ipv4> sources = lookup_source_addresses();
    return multicast_browse(service_type, instance_name, timeout, sources);
}

std::vector<MdnsAnswer> multicast_browse(std::string_view service_type,
                                         std::optional<std::string_view> instance_name,
                                         std::chrono::milliseconds timeout,
                                         std::span<const Ipv4> sources) {
    const std::string type_key = mdns_type_key(service_type);
    std::optional<std::string> name_key;
    if (instance_name) name_key = to_lower_ascii(*instance_name);
    const std::vector<std::uint8_t> query = build_mdns_query(type_key);

    std::vector<Socket> sockets;
    for (const Ipv4& source : sources) {
        // An address that cannot send is left out and the others go on; the browse gives up only
        // when no socket is left.
        if (auto sock = send_query_from(source, query)) sockets.push_back(std::move(*sock));
    }
    std::vector<MdnsAnswer> answers;
    if (sockets.empty()) return answers;

    // A phone answers every query it sees, on every network it shares with us: the same answer
    // can come more than once, and is kept once. Bounded so that a flood cannot grow it.
    constexpr std::size_t kMaxAnswers = 256;
    // The steady clock keeps a change of the system time from stretching or cutting the wait. It
    // starts after the queries are sent; with a zero timeout they are still sent, but nothing is
    // received.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    // Each pass waits at most 200 ms per socket (SO_RCVTIMEO), so the browse ends at most one
    // pass after the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Socket& sock : sockets) {
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            // Takes at most one datagram per socket in each pass, so a busy network cannot keep
            // the others from being read. A datagram longer than the buffer is cut to 4096 bytes,
            // and the parser then keeps the records that fit before the cut.
            const ssize_t n = ::recvfrom(sock.fd(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            // A negative result covers the receive time-out as well as real errors; both just move
            // on to the next socket.
            if (n < 0) continue;
            const auto ip = sender_ip(from);
            if (!ip) continue;
            const auto candidates = parse_mdns_response(
                std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                type_key);
            for (const SrvCandidate& candidate : candidates) {
                MdnsAnswer answer{mdns_instance(candidate.owner, type_key),
                                  *ip + ":" + std::to_string(candidate.port)};
                // Worked out before the push_back below, which moves the instance text out of
                // answer. The whole instance must be equal here, which is stricter than the
                // substring match in pick_service.
                const bool wanted = name_key && to_lower_ascii(answer.instance) == *name_key;
                if (answers.size() < kMaxAnswers &&
                    std::find(answers.begin(), answers.end(), answer) == answers.end()) {
                    answers.push_back(std::move(answer));
                }
                if (wanted) return answers;
            }
        }
    }
    return answers;
}

std::optional<std::string> pick_service(std::span<const MdnsAnswer> answers,
                                        std::optional<std::string_view> instance_name) {
    if (answers.empty()) return std::nullopt;
    if (instance_name) {
        const std::string key = to_lower_ascii(*instance_name);
        for (const MdnsAnswer& answer : answers) {
            // A substring is enough, so a serial such as "R58M40ABCDE" finds
            // "adb-R58M40ABCDE-abc". An empty instance_name is contained in any instance and so
            // gives the first answer.
            if (to_lower_ascii(answer.instance).find(key) != std::string::npos) {
                return answer.address;
            }
        }
    }
    return answers.front().address;
}

std::vector<MdnsAnswer> distinct_phones(std::span<const MdnsAnswer> answers) {
    std::vector<MdnsAnswer> phones;
    for (const MdnsAnswer& answer : answers) {
        const bool seen = std::any_of(phones.begin(), phones.end(), [&](const MdnsAnswer& p) {
            // When either side has an instance, only the instances count: a phone answering on two
            // networks with two addresses stays one phone. A named and an unnamed answer differ,
            // since an empty instance does not equal a non-empty one; two unnamed ones are told
            // apart by address.
            if (!answer.instance.empty() || !p.instance.empty()) {
                return to_lower_ascii(p.instance) == to_lower_ascii(answer.instance);
            }
            return p.address == answer.address;
        });
        if (!seen) phones.push_back(answer);
    }
    return phones;
}

std::string_view address_host(std::string_view address) {
    // Without a colon the whole text is the host. The result is a view into the argument, so it
    // must not outlive the string passed in.
    const std::size_t colon = address.rfind(':');
    return colon == std::string_view::npos ? address : address.substr(0, colon);
}

std::optional<std::string> paired_phone_address(std::span<const MdnsAnswer> answers,
                                                std::optional<std::string_view> guid,
                                                std::string_view host) {
    const std::optional<std::string> key =
        guid ? std::optional<std::string>(to_lower_ascii(*guid)) : std::nullopt;
    for (const MdnsAnswer& answer : answers) {
        // The host is compared as text, so it must be written as in the answers, without a port.
        // Without a guid, the first answer on that host is taken.
        if (address_host(answer.address) != host) continue;
        if (key && to_lower_ascii(answer.instance) != *key) continue;
        return answer.address;
    }
    return std::nullopt;
}

std::vector<MdnsAnswer> parse_mdns_service_list(std::string_view adb_output,
                                                std::string_view service_type) {
    std::string_view type = service_type;
    // The dot has to go first: "_adb-tls-connect._tcp.local." does not end with ".local" until it
    // is removed.
    if (type.ends_with('.')) type.remove_suffix(1);
    if (type.ends_with(".local")) type.remove_suffix(6);
    std::vector<MdnsAnswer> answers;
    for (const std::string_view raw : split_lines(adb_output)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.find(type) == std::string_view::npos) continue;
        std::size_t first_end = 0;
        while (first_end < line.size() && !is_ascii_space(line[first_end]))
            ++first_end;
        std::size_t last_begin = line.size();
        // Walks back from the end to the start of the last word. The line is trimmed and not
        // empty, so there is at least one word, and last_begin is 0 exactly when it is the only
        // one; that word is then the address and the instance stays empty.
        while (last_begin > 0 && !is_ascii_space(line[last_begin - 1]))
            --last_begin;
        const std::string_view last = line.substr(last_begin);
        const std::string_view instance =
            last_begin == 0 ? std::string_view() : line.substr(0, first_end);
        answers.push_back(MdnsAnswer{std::string(instance), std::string(last)});
    }
    return answers;
}

std::optional<std::string> parse_mdns_services(std::string_view adb_output,
                                               std::string_view service_type,
                                               std::optional<std::string_view> instance_name) {
    // "_adb-tls-connect._tcp.local." is listed by adb as "_adb-tls-connect._tcp".
    std::string_view type = service_type;
    if (type.ends_with('.')) type.remove_suffix(1);
    if (type.ends_with(".local")) type.remove_suffix(6);
    std::optional<std::string> name_key;
    if (instance_name) name_key = to_lower_ascii(*instance_name);

    for (const std::string_view line : split_lines(adb_output)) {
        if (line.find(type) == std::string_view::npos) continue;
        // The name is looked for anywhere in the line, in any case, and not just in its first
        // word. The service type above is matched with its case as given.
        if (name_key && to_lower_ascii(line).find(*name_key) == std::string::npos) continue;
        std::size_t end = line.size();
        // The line is not trimmed here, so trailing white space, such as a carriage return, is
        // stepped over before the last word is measured.
        while (end > 0 && is_ascii_space(line[end - 1]))
            --end;
        std::size_t begin = end;
        while (begin > 0 && !is_ascii_space(line[begin - 1]))
            --begin;
        // A line without any word can get this far when the type is empty, because an empty search
        // text is found everywhere; it is passed over so that no empty address is returned.
        if (begin == end) continue;
        return std::string(line.substr(begin, end - begin));
    }
    return std::nullopt;
}

}  // namespace tavelle::adb
