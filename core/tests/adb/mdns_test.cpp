/*
 * Tests finding adb services over mDNS, from single bytes up to real multicast traffic. Message
 * builds datagrams, well-formed or broken, which go to the name reader and the response parser,
 * and table-driven cases check how answers are filtered, matched and chosen. The lookup tests at
 * the end run multicast_browse against a Responder thread that answers with the same Message
 * builder, each side in its own network namespace. Those tests need root and skip themselves
 * without it. Responder and lookup threads must enter their namespace before opening sockets,
 * because a socket stays in the namespace where it was created.
 */
#include "adb/mdns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "adb/netns.hpp"

namespace tavelle::adb {

// Test failures name the answers.
void PrintTo(const MdnsAnswer& a, std::ostream* os) {
    *os << "{\"" << a.instance << "\", \"" << a.address << "\"}";
}
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Written without a closing dot, while other tests pass the type with one. Both spellings must
// work, because mdns_type_key drops the dot and lower-cases the rest before types are compared.
constexpr std::string_view kType = "_adb-tls-connect._tcp.local";
constexpr std::string_view kOwner = "adb-R58M40ABCDE-abc._adb-tls-connect._tcp.local";
constexpr std::string_view kOtherOwner = "adb-RZ8N91XYZ-q7Lm2a._adb-tls-connect._tcp.local";

// Writes DNS messages byte by byte, so a test can also write broken ones.
class Message {
  public:
    // Writes the twelve header bytes: a zero id, the flags and the four section counts. The counts
    // are taken as given and never checked against the records that follow, which lets a test
    // announce more records than it writes. The default flags 0x8400 mark an authoritative
    // response.
    Message& header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar,
                    std::uint16_t flags = 0x8400) {
        u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
        return *this;
    }
    Message& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // The high byte goes first, as DNS wants it: 41111 is 0xA097 and is written as A0 97. u32
    // builds on this, so it is big-endian too.
    Message& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(v & 0xFF); }
    Message& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Message& raw(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // Labels of a dotted name, without the closing zero byte.
    Message& labels(std::string_view dotted) {
        // Each turn writes one length byte and its label, then drops the label and its dot:
        // "_tcp.local" becomes 4 "_tcp" 5 "local". The length is written as it is, even above the
        // 63 that DNS allows, which the long label case below relies on. An empty string writes
        // nothing.
        while (!dotted.empty()) {
            const std::size_t dot = dotted.find('.');
            const std::string_view label = dotted.substr(0, dot);
            u8(static_cast<std::uint8_t>(label.size())).raw(label);
            dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
        }
        return *this;
    }
    // The encoded name takes two bytes more than the dotted text, since each dot turns into a
    // length byte and the first length and the closing zero are added. The data lengths computed
    // below depend on this.
    Message& name(std::string_view dotted) { return labels(dotted).u8(0); }
    // Writes a compression pointer: two set top bits and a 14-bit offset counted from the start of
    // the message, so 12 becomes C0 0C. Offsets must stay below 0x4000, or their upper bits run
    // into the marker bits.
    Message& pointer(std::uint16_t offset) {
        return u8(static_cast<std::uint8_t>(0xC0 | (offset >> 8))).u8(offset & 0xFF);
    }
    // Type, class, TTL and data length of a record whose owner name was just written.
    Message& fixed(std::uint16_t type, std::uint16_t data_length) {
        // Ten bytes in all. Class 0x8001 is IN with the mDNS cache-flush bit set, so a parser that
        // compared the class with plain 1 would miss these records. The data length is not tied to
        // what is written next, so the caller has to keep them in step or break them on purpose.
        return u16(type).u16(0x8001).u32(120).u16(data_length);
    }
    // SRV data: priority, weight, port and the target host "android.local".
    Message& srv_data(std::uint16_t port) { return u16(0).u16(0).u16(port).name("android.local"); }
    // Six bytes for priority, weight and port, then "android.local" encoded in 13 + 2 = 15 bytes.
    // It must change along with the target name in srv_data, otherwise the record after an SRV
    // would be read from the wrong place.
    static constexpr std::uint16_t kSrvDataLength = 6 + 15;
    Message& srv(std::string_view owner, std::uint16_t port) {
        return name(owner).fixed(33, kSrvDataLength).srv_data(port);
    }

    std::size_t size() const { return bytes_.size(); }
    Bytes bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// ---------------------------------------------------------------------------------------------
// Query

TEST(MdnsQuery, BytesForTheAdbConnectType) {
    // clang-format off
    const Bytes expected = {
        0x00, 0x00,  // id
        0x00, 0x00,  // flags
        0x00, 0x01,  // one question
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no records
        16, '_', 'a', 'd', 'b', '-', 't', 'l', 's', '-', 'c', 'o', 'n', 'n', 'e', 'c', 't',
        4, '_', 't', 'c', 'p',
        5, 'l', 'o', 'c', 'a', 'l',
        0,
        0x00, 0x0C,  // PTR
        0x80, 0x01,  // class IN, unicast response wanted
    };
    // clang-format on
    EXPECT_EQ(build_mdns_query(kType), expected);
}

// The key is the type in lower case without its closing dot. A type that is empty or only a dot
// gives an empty key.
TEST(MdnsQuery, TypeKey) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"_adb-tls-connect._tcp.local.", "_adb-tls-connect._tcp.local"},
        {"_adb-tls-connect._tcp.local", "_adb-tls-connect._tcp.local"},
        {"_ADB-TLS-Connect._TCP.Local.", "_adb-tls-connect._tcp.local"},
        {"", ""},
        {".", ""},
    };
    for (const auto& [type, key] : cases)
        EXPECT_EQ(mdns_type_key(type), key) << type;
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(MdnsName, EndsAfterZeroOrTwoBytesAfterTheFirstPointer) {
    // offset 12: "_tcp.local" ; offset 24: "a" + pointer to 12 ; offset 28: pointer to 24
    Message m;
    m.header(0, 0, 0, 0).name("_tcp.local");
    m.labels("a").pointer(12);
    // The 0xEE at offset 30 is a byte that belongs to no name, so the last name does not end at
    // the message's end. Its next must be 30, just behind its own pointer, and not 24 or 28, where
    // following the pointers leads.
    m.pointer(24).u8(0xEE);
    const Bytes b = m.bytes();
    struct Case {
        std::size_t offset;
        std::string text;
        std::size_t next;
    };
    // The header fills offsets 0 to 11. "_tcp.local" takes 12 bytes and ends at 24, "a" with its
    // pointer takes four and ends at 28, and the lone pointer takes two. Reading from 28 follows
    // two pointers, to 24 and then to 12, yet next is measured from the first one.
    const Case cases[] = {
        {12, "_tcp.local", 24}, {24, "a._tcp.local", 28}, {28, "a._tcp.local", 30}};
    for (const Case& c : cases) {
        const auto name = read_mdns_name(b, c.offset);
        ASSERT_TRUE(name.has_value()) << c.offset;
        EXPECT_EQ(name->text, c.text);
        EXPECT_EQ(name->next, c.next);
    }
}

TEST(MdnsName, MalformedNamesAreUnreadable) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t offset;
    };
    // Each input must give no name at all instead of the part that could be read. The two loop
    // cases would never finish in a reader that followed pointers without a limit.
    const Case cases[] = {
        {"offset past the end", {3, 'a', 'b', 'c', 0}, 5},
        {"no closing zero", {3, 'a', 'b', 'c'}, 0},
        {"label past the end", {10, 'a', 'b', 'c', 0}, 0},
        {"pointer without its second byte", {1, 'a', 0xC0}, 0},
        {"pointer past the end", {1, 'a', 0xC0, 0x40}, 0},
        {"pointer to itself", {0xC0, 0x00}, 0},
        {"two pointers in a loop", {0xC0, 0x02, 0xC0, 0x00}, 0},
        {"empty message", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(read_mdns_name(c.bytes, c.offset)) << c.what;
}

TEST(MdnsName, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string label;
        std::string text;
    };
    // A broken sequence gives one U+FFFD for the longest part that could have begun a valid
    // character. E2 82 therefore gives one, while C0 AF gives two and ED A0 80 gives three,
    // because no valid character starts with those bytes in that order. The literals around "b"
    // are split because a hex escape would otherwise take the b as another digit.
    const Case cases[] = {
        {"ascii", "ascii"},
        {"T\xC3\xBCrk", "T\xC3\xBCrk"},            // valid two-byte sequence
        {"\xF0\x9F\x93\xB1", "\xF0\x9F\x93\xB1"},  // valid four-byte sequence
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                                     // byte never valid
        {"a\xE2\x82-", "a\xEF\xBF\xBD-"},                          // truncated sequence: one U+FFFD
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut by the label's end
    };
    for (const Case& c : cases) {
        Message m;
        // The label is written by hand, not through name(), so its bytes form exactly one label
        // whatever they contain.
        m.u8(static_cast<std::uint8_t>(c.label.size())).raw(c.label).u8(0);
        const auto name = read_mdns_name(m.bytes(), 0);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(name->text, c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// Responses

// A TXT record whose data holds the real owner name followed by a chain of `chain` pointers,
// each to the one before; then an SRV record whose owner is one more pointer to the chain's end.
// Reading that owner follows chain + 1 pointers.
Bytes pointer_chain_response(int chain) {
    Message m;
    m.header(0, 2, 0, 0).name("t");
    // The name takes size + 2 bytes and each pointer two. For a chain of 31 this is 47 + 2 + 62 =
    // 111, so the SRV record starts right behind the last pointer. A wrong length would make the
    // parser miss that record for a reason unrelated to the pointer limit.
    const std::uint16_t data_length = static_cast<std::uint16_t>(kOwner.size() + 2 + 2 * chain);
    m.fixed(16, data_length);
    std::uint16_t target = static_cast<std::uint16_t>(m.size());
    m.name(kOwner);
    // Every pointer aims at the one written before it, and the first at the name. With the name at
    // offset 25 the pointers stand at 74, 76, 78 and so on, so all of them point backwards and
    // none forms a loop.
    for (int i = 0; i < chain; ++i) {
        const std::uint16_t here = static_cast<std::uint16_t>(m.size());
        m.pointer(target);
        target = here;
    }
    m.pointer(target).fixed(33, Message::kSrvDataLength).srv_data(41111);
    return m.bytes();
}

// A datagram and the owner and port pairs that must come out of it, in order. An empty list means
// that nothing is found. The name becomes part of the test's name, so it must be unique and made
// of letters and digits only.
struct ResponseCase {
    const char* name;
    Bytes datagram;
    std::vector<std::pair<std::string, std::uint16_t>> expected;
};

std::vector<ResponseCase> response_cases() {
    const std::string owner(kOwner);
    const std::string other(kOtherOwner);
    std::vector<ResponseCase> cases;

    cases.push_back(
        {"OneSrv", Message().header(0, 1, 0, 0).srv(kOwner, 41111).bytes(), {{owner, 41111}}});
    // 0x0102 is 258. Read in the wrong byte order it would be 0x0201, which is 513.
    cases.push_back({"PortIsBigEndian",
                     Message().header(0, 1, 0, 0).srv(kOwner, 0x0102).bytes(),
                     {{owner, 0x0102}}});
    // The parser filters by service type only. Choosing among instances is left to the functions
    // that work on the answers.
    cases.push_back({"OtherInstanceIsStillACandidate",
                     Message().header(0, 1, 0, 0).srv(kOtherOwner, 40001).bytes(),
                     {{other, 40001}}});
    // Case is ignored when the type is matched, but the owner is reported with the letters that
    // were sent.
    cases.push_back({"OwnerComparedLowerCased",
                     Message()
                         .header(0, 1, 0, 0)
                         .srv("ADB-R58M40ABCDE-abc._ADB-TLS-CONNECT._TCP.LOCAL", 41111)
                         .bytes(),
                     {{"ADB-R58M40ABCDE-abc._ADB-TLS-CONNECT._TCP.LOCAL", 41111}}});
    cases.push_back({"OtherType",
                     Message()
                         .header(0, 1, 0, 0)
                         .srv("adb-R58M40ABCDE-abc._adb-tls-pairing._tcp.local", 37000)
                         .bytes(),
                     {}});
    // The type has to be the end of the owner name. Finding it somewhere inside the name is not
    // enough.
    cases.push_back({"TypeOnlyInTheMiddle",
                     Message()
                         .header(0, 1, 0, 0)
                         .srv("adb-R58M40ABCDE-abc._adb-tls-connect._tcp.local.evil", 1)
                         .bytes(),
                     {}});
    cases.push_back({"PtrIsNotSrv",
                     Message().header(0, 1, 0, 0).name(kOwner).fixed(12, 2).pointer(12).bytes(),
                     {}});
    // Six bytes hold priority, weight and port. The target host is missing here, and the candidate
    // still counts because only the port is taken from the data.
    cases.push_back(
        {"SrvDataOfExactlySix",
         Message().header(0, 1, 0, 0).name(kOwner).fixed(33, 6).u16(0).u16(0).u16(41111).bytes(),
         {{owner, 41111}}});
    // The five bytes end in the middle of the port, so this record gives no candidate. Its stated
    // length is still correct, so the parser can step over it to the next record.
    cases.push_back({"SrvDataOfFiveSkippedNextRecordRead",
                     Message()
                         .header(0, 2, 0, 0)
                         .name(kOwner)
                         .fixed(33, 5)
                         .u16(0)
                         .u16(0)
                         .u8(0xA0)
                         .srv(kOtherOwner, 40001)
                         .bytes(),
                     {{other, 40001}}});
    // The answer count is zero and the records are counted in the other two sections. They have to
    // be read in the same way as answers.
    cases.push_back(
        {"AuthorityAndAdditionalRecords",
         Message().header(0, 0, 1, 1).srv(kOwner, 41111).srv(kOtherOwner, 40001).bytes(),
         {{owner, 41111}, {other, 40001}}});
    // The second record claims 50 bytes of data and only 21 follow. Its port would be readable,
    // but a record that runs past the end is dropped, and parsing ends there with the first
    // candidate kept.
    cases.push_back({"DataPastTheEndKeepsEarlierCandidates",
                     Message()
                         .header(0, 3, 0, 0)
                         .srv(kOwner, 41111)
                         .name(kOtherOwner)
                         .fixed(33, 50)
                         .srv_data(40001)
                         .bytes(),
                     {{owner, 41111}}});
    // Nine of the ten fixed bytes are present, so the data length has only its first byte.
    cases.push_back({"FixedFieldsCutShort",
                     Message()
                         .header(0, 2, 0, 0)
                         .srv(kOwner, 41111)
                         .name(kOtherOwner)
                         .u16(33)
                         .u16(1)
                         .u32(120)
                         .u8(0)
                         .bytes(),
                     {{owner, 41111}}});
    // The second owner points to 0x3FFF, far past the end. Parsing stops there, so even the intact
    // third record with port 40002 must not be reported.
    cases.push_back({"UnreadableOwnerStopsParsing",
                     Message()
                         .header(0, 3, 0, 0)
                         .srv(kOwner, 41111)
                         .pointer(0x3FFF)
                         .fixed(33, Message::kSrvDataLength)
                         .srv_data(40001)
                         .srv(kOtherOwner, 40002)
                         .bytes(),
                     {{owner, 41111}}});
    // The counts come from the sender and promise 65535 records in each section. The loop has to
    // end with the data, not with the count.
    cases.push_back({"MoreRecordsCountedThanPresent",
                     Message().header(0, 0xFFFF, 0xFFFF, 0xFFFF).srv(kOwner, 41111).bytes(),
                     {{owner, 41111}}});
    // These two cases fix the limit. A chain of 31 needs 32 pointers to reach the name and is
    // read, while a chain of 32 needs 33 and is refused. Both are free of loops, so only the
    // number of pointers decides.
    cases.push_back({"ThirtyTwoPointersReadable", pointer_chain_response(31), {{owner, 41111}}});
    cases.push_back({"ThirtyThreePointersUnreadable", pointer_chain_response(32), {}});
    cases.push_back({"PointerOutOfRange",
                     Message()
                         .header(0, 1, 0, 0)
                         .labels("adb-x")
                         .pointer(0x0200)
                         .fixed(33, Message::kSrvDataLength)
                         .srv_data(41111)
                         .bytes(),
                     {}});
    // One byte short of a DNS header, so not even the counts can be read.
    cases.push_back({"ElevenBytes", Bytes(11, 0), {}});
    cases.push_back({"Empty", Bytes(), {}});
    cases.push_back({"HeaderOnlyWithCounts", Message().header(3, 3, 3, 3).bytes(), {}});
    // A question names the type; the answers point into it.
    {
        Message m;
        m.header(2, 2, 0, 0).name(kType).u16(12).u16(0x8001);  // type at offset 12
        m.pointer(12).u16(12).u16(0x8001);                     // second question compressed
        m.pointer(12).fixed(12, 2).pointer(12);                // PTR answer
        // The owner is one literal label followed by a pointer to the type inside the first
        // question. It is reported as the full dotted name, just as if it had been written out.
        m.labels("adb-R58M40ABCDE-abc")
            .pointer(12)
            .fixed(33, Message::kSrvDataLength)
            .srv_data(41111);
        cases.push_back({"QuestionsWithCompression", m.bytes(), {{owner, 41111}}});
    }
    // Only one of the two class bytes is there, so the question has no end and no record can be
    // located after it.
    cases.push_back({"QuestionCutShort",
                     Message().header(1, 1, 0, 0).name(kType).u16(12).u8(0x80).bytes(),
                     {}});
    // The question's name points to 4095, past the end. The intact SRV record behind it must stay
    // unreported, because answers are only read once all the questions have been stepped over.
    cases.push_back({"QuestionNameUnreadable",
                     Message().header(1, 1, 0, 0).pointer(0x0FFF).u32(0).srv(kOwner, 1).bytes(),
                     {}});
    // 100 is 0x64, whose top two bits are 01. That is not the pointer mark 11, so the byte is
    // taken as a plain length although DNS stops at 63.
    cases.push_back({"LongLabelLengthReadAsLength",
                     Message()
                         .header(0, 1, 0, 0)
                         .srv(std::string(100, 'a') + "." + std::string(kType), 41111)
                         .bytes(),
                     {{std::string(100, 'a') + "." + std::string(kType), 41111}}});
    // FF gives one replacement character and the cut sequence E2 82 another. The repair touches
    // the instance label only, so the type still matches.
    cases.push_back({"InvalidUtf8Owner",
                     Message()
                         .header(0, 1, 0, 0)
                         .srv("adb-\xFF\xE2\x82-x._adb-tls-connect._tcp.local", 41111)
                         .bytes(),
                     {{"adb-\xEF\xBF\xBD\xEF\xBF\xBD-x._adb-tls-connect._tcp.local", 41111}}});
    return cases;
}

// Without this, googletest would describe a failing case by dumping its fields, datagram bytes
// included. It is found by argument-dependent lookup, so it has to stay in the same namespace as
// ResponseCase.
void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class MdnsResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(MdnsResponseTest, Candidates) {
    const ResponseCase& c = GetParam();
    std::vector<std::pair<std::string, std::uint16_t>> got;
    // Candidates are flattened to pairs so that one comparison checks owners, ports, order and
    // number together.
    for (const SrvCandidate& candidate : parse_mdns_response(c.datagram, kType)) {
        got.emplace_back(candidate.owner, candidate.port);
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, MdnsResponseTest, ::testing::ValuesIn(response_cases()),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) {
                             // googletest accepts only letters, digits and underscores here and
                             // requires each name to be unique, which is why the case names above
                             // are single words without spaces.
                             return info.param.name;
                         });

TEST(MdnsResponse, EveryTruncationOfAGoodAnswerIsSafe) {
    // Cutting a two-record answer anywhere must never read past the cut and never invent a
    // record: the first SRV appears exactly when the cut leaves all of it.
    Message m;
    m.header(0, 2, 0, 0).srv(kOwner, 41111);
    // This is 12 + 80 = 92: the header, then 49 bytes of owner name, 10 of fixed fields and 21 of
    // data. The second record takes 81, so cuts of 0 to 91 bytes must give no record, 92 to 172
    // one, and 173 both.
    const std::size_t first_end = m.size();
    m.srv(kOtherOwner, 40001);
    const Bytes full = m.bytes();
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        // The cut copy is a vector of its own, so the parser sees the shorter size and the removed
        // bytes are not simply waiting behind it.
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto found = parse_mdns_response(part, kType);
        const std::size_t expected = cut < first_end ? 0 : (cut < full.size() ? 1 : 2);
        EXPECT_EQ(found.size(), expected) << "cut at " << cut;
    }
}

// ---------------------------------------------------------------------------------------------
// adb mdns services

TEST(MdnsServices, PicksTheEndpoint) {
    // The adb listing writes types without ".local", while this one ends in ".local." with a dot.
    // Both forms have to be brought together before they are compared, and the case with the short
    // type checks the other direction.
    constexpr std::string_view kConnect = "_adb-tls-connect._tcp.local.";
    const std::string two =
        "List of discovered mdns services\n"
        "adb-RZ8N91XYZ-q7Lm2a\t_adb-tls-connect._tcp\t192.168.1.50:40001\n"
        "adb-R58M40ABCDE-abc\t_adb-tls-pairing._tcp\t192.168.1.42:37000\n"
        "adb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\t192.168.1.42:41111\n";
    struct Case {
        const char* what;
        std::string output;
        std::string_view type;
        std::optional<std::string_view> instance;
        std::optional<std::string> endpoint;
    };
    // A given instance must match, in any case, or there is no endpoint. This is stricter than
    // pick_service, which falls back to the first answer. The noise case passes its length because
    // the string would otherwise end at its leading zero byte.
    const Case cases[] = {
        {"single line",
         "List of discovered mdns services\nadb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\t"
         "192.168.1.42:41111\n",
         kConnect, std::nullopt, "192.168.1.42:41111"},
        {"first line without a name", two, kConnect, std::nullopt, "192.168.1.50:40001"},
        {"other instance skipped", two, kConnect, "ADB-r58m40abcde-ABC", "192.168.1.42:41111"},
        {"pairing type chosen", two, "_adb-tls-pairing._tcp.local.", "adb-R58M40ABCDE-abc",
         "192.168.1.42:37000"},
        {"type given without .local", two, "_adb-tls-connect._tcp", std::nullopt,
         "192.168.1.50:40001"},
        {"instance absent", two, kConnect, "adb-XXXX", std::nullopt},
        {"last token of more than three fields",
         "adb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\tsomething else\t192.168.1.42:41111\n",
         kConnect, std::nullopt, "192.168.1.42:41111"},
        {"crlf",
         "List of discovered mdns services\r\nadb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\t"
         "192.168.1.42:41111\r\n",
         kConnect, std::nullopt, "192.168.1.42:41111"},
        {"no trailing line feed", "adb-x _adb-tls-connect._tcp 10.0.0.7:5555", kConnect,
         std::nullopt, "10.0.0.7:5555"},
        {"header only", "List of discovered mdns services\n", kConnect, std::nullopt, std::nullopt},
        {"empty", "", kConnect, std::nullopt, std::nullopt},
        {"binary noise", std::string("\0\xff\n\t\t\n", 6), kConnect, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_mdns_services(c.output, c.type, c.instance), c.endpoint) << c.what;
    }
}

TEST(MdnsServiceList, EveryLineOfTheTypeIsAnAnswer) {
    const std::string listed =
        std::string(
            "List of discovered mdns services\r\n"
            "adb-RZ8N91XYZ-q7Lm2a\t_adb-tls-connect._tcp\t192.168.1.50:40001\r\n"
            "adb-R58M40ABCDE-abc\t_adb-tls-pairing._tcp\t192.168.1.42:37000\n"
            "adb-R58M40ABCDE-abc\t_adb-tls-connect._tcp\textra\t192.168.1.42:41111\n"
            "_adb-tls-connect._tcp\n") +
        std::string("\0\xff _adb-tls-connect._tcp", 24);
    // The text before the type is the instance and the last token of the line is the address. A
    // line holding only the type therefore gives an empty instance and the type itself as address.
    // Nothing is checked for being a real address, and the heading drops out because it does not
    // contain the type.
    EXPECT_EQ(parse_mdns_service_list(listed, "_adb-tls-connect._tcp.local."),
              (std::vector<MdnsAnswer>{{"adb-RZ8N91XYZ-q7Lm2a", "192.168.1.50:40001"},
                                       {"adb-R58M40ABCDE-abc", "192.168.1.42:41111"},
                                       {"", "_adb-tls-connect._tcp"},
                                       {std::string("\0\xff", 2), "_adb-tls-connect._tcp"}}));
    EXPECT_TRUE(parse_mdns_service_list("List of discovered mdns services\n",
                                        "_adb-tls-connect._tcp.local.")
                    .empty());
}

TEST(MdnsAnswers, InstanceOfAnOwner) {
    EXPECT_EQ(mdns_instance("adb-R58M40ABCDE-abc._adb-tls-connect._tcp.local", kType),
              "adb-R58M40ABCDE-abc");
    EXPECT_EQ(mdns_instance("Tavelle-ABC234._ADB-TLS-CONNECT._tcp.local", kType), "Tavelle-ABC234");
    EXPECT_EQ(mdns_instance("with.dots._adb-tls-connect._tcp.local", kType), "with.dots");
    // With no instance label in front of the type there is nothing to cut off, so the owner comes
    // back whole instead of empty.
    EXPECT_EQ(mdns_instance("_adb-tls-connect._tcp.local", kType), "_adb-tls-connect._tcp.local");
    EXPECT_EQ(mdns_instance("", kType), "");
}

TEST(MdnsAnswers, ChoosingAmongThem) {
    const std::vector<MdnsAnswer> two = {{"adb-B-2", "10.0.0.9:40001"},
                                         {"adb-A-1", "10.0.0.5:41111"}};
    struct Case {
        const char* what;
        std::vector<MdnsAnswer> answers;
        std::optional<std::string_view> name;
        std::optional<std::string> picked;
    };
    // A name is a preference here: "adb-C-3" is not in the list, so the first answer is taken.
    // Only an empty list gives nothing.
    const Case picks[] = {
        {"nothing", {}, std::nullopt, std::nullopt},
        {"first without a name", two, std::nullopt, "10.0.0.9:40001"},
        {"the named one, any case", two, "ADB-a-1", "10.0.0.5:41111"},
        {"the first when the name is absent", two, "adb-C-3", "10.0.0.9:40001"},
    };
    for (const auto& c : picks)
        EXPECT_EQ(pick_service(c.answers, c.name), c.picked) << c.what;

    // One phone answering on two networks, or twice, is one phone; without instance names the
    // address tells them apart.
    EXPECT_EQ(
        distinct_phones(std::vector<MdnsAnswer>{{"adb-A-1", "10.0.0.5:41111"},
                                                {"ADB-A-1", "10.1.0.5:41111"},
                                                {"adb-B-2", "10.0.0.9:40001"}}),
        (std::vector<MdnsAnswer>{{"adb-A-1", "10.0.0.5:41111"}, {"adb-B-2", "10.0.0.9:40001"}}));
    // Two of the three nameless answers share an address, so two phones remain. Comparing the
    // empty names alone would merge all three into one.
    EXPECT_EQ(
        distinct_phones(std::vector<MdnsAnswer>{
                            {"", "10.0.0.5:41111"}, {"", "10.0.0.5:41111"}, {"", "10.0.0.9:40001"}})
            .size(),
        2u);

    // Here name holds the guid of the phone, and the host is fixed at 10.0.0.5. Unlike
    // pick_service there is no fallback: when a guid is given, guid and host must both match, so
    // that no other phone's address is returned.
    const Case paired[] = {
        {"guid and host", two, "adb-A-1", "10.0.0.5:41111"},
        {"guid in another case", two, "ADB-A-1", "10.0.0.5:41111"},
        {"the guid on another host is not ours",
         {{"adb-A-1", "10.0.0.6:41111"}},
         "adb-A-1",
         std::nullopt},
        {"another phone at our host is not ours",
         {{"adb-B-2", "10.0.0.5:40001"}},
         "adb-A-1",
         std::nullopt},
        {"no guid: the host decides", two, std::nullopt, "10.0.0.5:41111"},
        {"nothing", {}, "adb-A-1", std::nullopt},
    };
    for (const auto& c : paired)
        EXPECT_EQ(paired_phone_address(c.answers, c.name, "10.0.0.5"), c.picked) << c.what;
    EXPECT_EQ(address_host("192.168.1.42:37123"), "192.168.1.42");
    // The split is at the last colon, which keeps the colons of an IPv6 address. Text without a
    // colon is returned as it is.
    EXPECT_EQ(address_host("fe80::1:37123"), "fe80::1");
    EXPECT_EQ(address_host("nohost"), "nohost");
}

// ---------------------------------------------------------------------------------------------
// Source addresses

TEST(MdnsSources, LoopbackAndLinkLocalLeftOut) {
    const std::pair<Ipv4, bool> cases[] = {
        {{127, 0, 0, 1}, false},  {{127, 255, 1, 2}, false}, {{169, 254, 10, 1}, false},
        {{169, 253, 0, 1}, true}, {{169, 255, 0, 1}, true},  {{10, 77, 0, 1}, true},
        {{192, 168, 1, 5}, true}, {{126, 0, 0, 1}, true},    {{128, 0, 0, 1}, true},
    };
    for (const auto& [address, used] : cases) {
        EXPECT_EQ(is_lookup_source(address), used)
            << int(address[0]) << "." << int(address[1]) << "." << int(address[2]) << "."
            << int(address[3]);
    }
}

// ---------------------------------------------------------------------------------------------
// The lookup on a network of its own: two network namespaces joined by a veth pair, the lookup
// in one and a responder in the other. Nothing is sent in the machine's own namespace.

// Answers every query for the adb connect type with one datagram of SRV records, sent by
// unicast to the asker, the way a phone answers a query from a port other than 5353.
class Responder {
  public:
    Responder(std::string netns, std::vector<std::pair<std::string, std::uint16_t>> records)
        : netns_(std::move(netns)), records_(std::move(records)) {}
    ~Responder() { stop(); }

    // Starts listening; true once joined to the group, false (with a reason) otherwise.
    bool start(std::string& why) {
        std::promise<std::string> ready;
        auto ready_future = ready.get_future();
        // The work needs its own thread because entering a namespace affects only the calling
        // thread, and the test's thread has to stay where it is.
        thread_ = std::thread([this, &ready] { serve(ready); });
        if (ready_future.wait_for(10s) != std::future_status::ready) {
            why = "responder did not start within 10 s";
            return false;
        }
        // The thread reports through the promise: an empty string once it has joined the group,
        // otherwise the reason. Waiting for it ensures that no test sends its query before someone
        // is listening.
        why = ready_future.get();
        return why.empty();
    }

    void stop() {
        // The flag must be set before the join, or the join could wait until the loop's own 60 s
        // limit. The joinable check lets the destructor run after a test has already called stop.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::vector<Bytes> queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }

  private:
    void serve(std::promise<std::string>& ready) {
        // This comes before the socket call, since a socket created earlier would belong to the
        // machine's own namespace.
        if (!enter_netns(netns_)) {
            ready.set_value("setns into the responder's namespace failed");
            return;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ready.set_value("responder socket failed");
            return;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // recvfrom gives up after 100 ms without a datagram, so the loop comes back to look at
        // stop_. Without the timeout a quiet network would block stop() forever.
        timeval tv{0, 100'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        // The interface is named by its own address, so the group is joined on the veth link and
        // not on whatever interface the routing table would suggest.
        ip_mreq join{};
        ::inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
        ::inet_pton(AF_INET, NetnsPair::kResponderIp, &join.imr_interface);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
            ::close(fd);
            ready.set_value(std::string("responder bind/join failed: ") + std::strerror(errno));
            return;
        }
        ready.set_value("");

        // Bounded: 100 ms per turn, at most 60 s in all.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        std::uint8_t buffer[1500];
        while (!stop_ && std::chrono::steady_clock::now() < give_up) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            // A timeout arrives here as -1 and simply starts the next turn.
            if (n <= 0) continue;
            const Bytes query(buffer, buffer + n);
            {
                // Every datagram is recorded, before the check for the type, so a test counting
                // queries also sees unexpected ones. The lock is held only for the append and not
                // while answering.
                std::lock_guard lock(mutex_);
                queries_.push_back(query);
            }
            // A plain byte search is enough because a label's text stands uncompressed in the
            // query, right behind its length byte.
            if (std::string_view(reinterpret_cast<const char*>(buffer), n)
                    .find("_adb-tls-connect") == std::string_view::npos) {
                continue;
            }
            // All the records go into a single datagram, in the order given, so their order on
            // arrival is fixed. No address record is added.
            Message answer;
            answer.header(0, static_cast<std::uint16_t>(records_.size()), 0, 0);
            for (const auto& [owner, port] : records_)
                answer.srv(owner, port);
            const Bytes bytes = answer.bytes();
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_length);
        }
        ::close(fd);
    }

    std::string netns_;
    std::vector<std::pair<std::string, std::uint16_t>> records_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> queries_;
};

struct LookupRun {
    bool entered = false;  // false: the namespace could not be entered and nothing was sent
    std::vector<MdnsAnswer> result;
    std::chrono::steady_clock::duration took{};
};

// Runs the lookup on a thread of its own after `enter` has moved that thread into another
// network namespace; the lookup never runs if `enter` fails.
LookupRun lookup_in(std::function<bool()> enter, std::optional<std::string_view> instance,
                    std::chrono::milliseconds timeout) {
    LookupRun run;
    // The namespace change ends with this thread, so the test's own thread never leaves its
    // namespace. run is written here without a lock, which is fine because it is read only after
    // the join.
    std::thread worker([&] {
        if (!enter()) return;
        run.entered = true;
        // The clock starts after the namespace has been entered, so took covers the browse alone.
        const auto start = std::chrono::steady_clock::now();
        run.result = multicast_browse("_adb-tls-connect._tcp.local.", instance, timeout);
        run.took = std::chrono::steady_clock::now() - start;
    });
    worker.join();
    return run;
}

class MulticastLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
        std::string why;
        net_ = NetnsPair::create(why);
        // A skip in SetUp also skips the test body, so the tests can use net_ without checking it
        // for null.
        if (!net_) GTEST_SKIP() << "cannot make network namespaces: " << why;
    }

    // Starts a responder with these records; fails the test if it cannot.
    std::unique_ptr<Responder> respond(std::vector<std::pair<std::string, std::uint16_t>> records) {
        auto responder = std::make_unique<Responder>(net_->responder_ns(), std::move(records));
        std::string why;
        // ASSERT macros only work in functions returning void, so the failure is recorded here and
        // null is returned. Each caller then has to stop with its own ASSERT_TRUE.
        if (!responder->start(why)) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        return responder;
    }

    LookupRun lookup(std::optional<std::string_view> instance, std::chrono::milliseconds timeout) {
        const std::string ns = net_->lookup_ns();
        LookupRun run = lookup_in([ns] { return enter_netns(ns); }, instance, timeout);
        // A failure and not a skip: SetUp has already created the namespaces, so not being able to
        // enter one is an error.
        EXPECT_TRUE(run.entered) << "could not enter " << ns;
        return run;
    }

    // It is destroyed with the fixture, after the test body has ended. The responder a test holds
    // is a local of that body, so its thread has been joined by then.
    std::unique_ptr<NetnsPair> net_;
};

const MdnsAnswer kAnswer{"adb-R58M40ABCDE-abc", "10.77.0.2:41111"};
const MdnsAnswer kOtherAnswer{"adb-RZ8N91XYZ-q7Lm2a", "10.77.0.2:40001"};

TEST_F(MulticastLookup, GathersEveryAnswerInItsWindow) {
    auto responder = respond({{std::string(kOtherOwner), 40001}, {std::string(kOwner), 41111}});
    ASSERT_TRUE(responder);
    const LookupRun run = lookup(std::nullopt, 1500ms);
    // Both phones, in the order they came: "several phones" can be seen.
    EXPECT_EQ(run.result, (std::vector<MdnsAnswer>{kOtherAnswer, kAnswer}));
    EXPECT_GE(run.took, 1500ms) << "without a name the whole window is listened to";

    // Stopping first joins the thread, so the list is complete and a late second query cannot slip
    // in after the count.
    responder->stop();
    const auto queries = responder->queries();
    ASSERT_EQ(queries.size(), 1u) << "one query from the one usable address";
    EXPECT_EQ(queries.front(), build_mdns_query(kType));
}

TEST_F(MulticastLookup, TheNamedInstanceEndsTheBrowseAtOnce) {
    auto responder = respond({{std::string(kOtherOwner), 40001}, {std::string(kOwner), 41111}});
    ASSERT_TRUE(responder);
    // The name is given in another case than the phone sends. The 30 s window is far longer than
    // the 20 s bound below, so a browse that missed the match would fail clearly.
    const LookupRun run = lookup("ADB-R58M40ABCDE-abc", 30s);
    // The other phone's record comes first in the same datagram and is kept. The name ends the
    // waiting but does not filter the result.
    EXPECT_EQ(run.result, (std::vector<MdnsAnswer>{kOtherAnswer, kAnswer}));
    EXPECT_LT(run.took, 20s) << "the named answer ends it; it does not wait out the 30 s";
    EXPECT_EQ(pick_service(run.result, "ADB-R58M40ABCDE-abc"), "10.77.0.2:41111");
}

TEST_F(MulticastLookup, OtherInstanceIsTheFallbackAfterTheDeadline) {
    auto responder = respond({{std::string(kOtherOwner), 40001}});
    ASSERT_TRUE(responder);
    const LookupRun run = lookup("adb-R58M40ABCDE-abc", 1500ms);
    EXPECT_EQ(run.result, std::vector<MdnsAnswer>{kOtherAnswer});
    EXPECT_GE(run.took, 1500ms) << "the fallback is only taken once the time is up";
    // The browse returns what it heard, and pick_service then falls back to the first answer
    // because the name is absent.
    EXPECT_EQ(pick_service(run.result, "adb-R58M40ABCDE-abc"), "10.77.0.2:40001");
}

TEST_F(MulticastLookup, AnswersOfAnotherTypeAreIgnored) {
    // The responder does reply, since it looks only at the query. The records are what has the
    // wrong type, so this checks the filtering and not silence.
    auto responder = respond({{"adb-R58M40ABCDE-abc._adb-tls-pairing._tcp.local", 37000}});
    ASSERT_TRUE(responder);
    const LookupRun run = lookup(std::nullopt, 800ms);
    EXPECT_TRUE(run.result.empty());
}

TEST_F(MulticastLookup, NobodyAnswers) {
    const LookupRun run = lookup(std::nullopt, 600ms);
    EXPECT_TRUE(run.result.empty());
    // Silence must use up the whole window. An earlier return would mean that a timeout or an
    // error had been taken for the end.
    EXPECT_GE(run.took, 600ms);
}

// Brings the loopback interface of the calling thread's namespace up.
bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    // req starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name always ends with a
    // zero byte.
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        // The flags are read first and IFF_UP is added to them, because the set call replaces the
        // whole set and would otherwise clear the others.
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(fd);
    return ok;
}

TEST(MulticastLookupLoopbackOnly, GivesUpAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    // unshare on a thread moves only that thread into a fresh namespace holding nothing but lo.
    const LookupRun run =
        lookup_in([] { return ::unshare(CLONE_NEWNET) == 0 && loopback_up(); }, std::nullopt, 30s);
    // Root alone may not be enough, for instance in a container that forbids new namespaces, so
    // this skips. The check has to come before the ones below, as an untouched run has an empty
    // result and zero time and would pass them both.
    if (!run.entered) GTEST_SKIP() << "unshare(CLONE_NEWNET) failed: cannot make a namespace";
    EXPECT_TRUE(run.result.empty());
    // No usable address means no socket and no waiting for the 30 s.
    EXPECT_LT(run.took, 20s);
}

}  // namespace
}  // namespace tavelle::adb
