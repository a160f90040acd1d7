// Reading `adb pair`'s answers, as adb 34 and newer print them (captured from the real client),
// with the lines the adb server adds while it starts, CRLF endings and malformed GUIDs.

#include "adb/pair_output.hpp"

#include <gtest/gtest.h>

#include "lib/core_texts.hpp"

namespace tavelle::adb {
namespace {

using Kind = PairAnswer::Kind;

// Kind and guid are judged apart: a pairing that succeeded stays Paired when its guid cannot be
// used, and only the guid is left empty. The sentence is matched whatever its case, but the guid's
// tag is not, so the answer in capitals gives Paired without a guid.
TEST(PairOutput, KindsAndGuids) {
    // Puts the answer on the third line, so a reader that looked only at the first would miss it.
    const std::string daemon =
        "* daemon not running; starting now at tcp:15987\n* daemon started successfully\n";
    struct Case {
        const char* name;
        std::string output;
        Kind kind;
        std::optional<std::string> guid;
    };
    // A guid is 1 to 255 bytes without blanks or control characters, closed on its own line: 255
    // passes, 256 does not. Words alone do not decide the kind: "Failed: Successfully paired
    // but..." is Other, and the protocol fault that ends in "Success" is a failure. In adb\x01X
    // the X also ends the hex escape; a letter from A to F there would be swallowed by it.
    const Case cases[] = {
        {"paired", "Successfully paired to 192.168.1.42:37123 [guid=adb-R58M40ABCDE-Xk3pQa]\n",
         Kind::Paired, "adb-R58M40ABCDE-Xk3pQa"},
        {"paired after the server started", daemon + "Successfully paired to 10.0.0.2:1 [guid=g]\n",
         Kind::Paired, "g"},
        {"paired, CRLF", "Successfully paired to 10.0.0.2:1 [guid=adb-X-y]\r\n", Kind::Paired,
         "adb-X-y"},
        {"paired in capitals", "SUCCESSFULLY PAIRED TO 10.0.0.2:1 [GUID=adb-X-y]", Kind::Paired,
         std::nullopt},
        {"paired without a guid", "Successfully paired to 10.0.0.2:1\n", Kind::Paired,
         std::nullopt},
        {"guid never closed", "Successfully paired to 10.0.0.2:1 [guid=adb-X-y\n]", Kind::Paired,
         std::nullopt},
        {"empty guid", "Successfully paired to 10.0.0.2:1 [guid=]", Kind::Paired, std::nullopt},
        {"guid with a blank", "Successfully paired to 10.0.0.2:1 [guid=adb X]", Kind::Paired,
         std::nullopt},
        {"guid with a control character",
         std::string("Successfully paired to 10.0.0.2:1 [guid=adb\x01X]"), Kind::Paired,
         std::nullopt},
        {"guid of 255 bytes", "Successfully paired to a:1 [guid=" + std::string(255, 'g') + "]",
         Kind::Paired, std::string(255, 'g')},
        {"guid of 256 bytes", "Successfully paired to a:1 [guid=" + std::string(256, 'g') + "]",
         Kind::Paired, std::nullopt},
        {"wrong code or dropped", "Failed: Wrong password or connection was dropped.\n",
         Kind::WrongCodeOrDropped, std::nullopt},
        {"wrong code after the prompt",
         "Enter pairing code: Failed: Wrong password or connection was dropped.\n",
         Kind::WrongCodeOrDropped, std::nullopt},
        {"protocol fault",
         daemon + "error: protocol fault (couldn't read status message): Success\n",
         Kind::CodeOrAddressWrong, std::nullopt},
        {"newer adb, nothing listening", "Failed: Unable to start pairing client.\n",
         Kind::NobodyWaiting, std::nullopt},
        {"unreadable address", "Failed to parse address for pairing: no host in 'x'\n",
         Kind::BadAddress, std::nullopt},
        {"port out of range", "Invalid port while parsing address [1.2.3.4:99999]\n",
         Kind::BadAddress, std::nullopt},
        {"paired but no guid sent",
         "Failed: Successfully paired but server returned unknown response=\x02", Kind::Other,
         std::nullopt},
        {"something new", "error: something new\n", Kind::Other, std::nullopt},
        {"nothing", "", Kind::Other, std::nullopt},
    };
    for (const auto& c : cases) {
        const PairAnswer answer = read_pair_output(c.output);
        EXPECT_EQ(answer.kind, c.kind) << c.name;
        // An empty string is not std::nullopt, so the row with [guid=] demands no guid at all
        // rather than an empty one.
        EXPECT_EQ(answer.guid, c.guid) << c.name;
    }
}

// Compared with the shared constants, so rewording a sentence needs no change here.
TEST(PairOutput, KnownFailuresHaveTheirSentence) {
    EXPECT_EQ(pair_failure_sentence(Kind::WrongCodeOrDropped), texts::kPairWrongCodeOrDropped);
    EXPECT_EQ(pair_failure_sentence(Kind::NobodyWaiting), texts::kPairNobodyWaiting);
    EXPECT_EQ(pair_failure_sentence(Kind::CodeOrAddressWrong), texts::kPairCodeOrAddressWrong);
    EXPECT_EQ(pair_failure_sentence(Kind::BadAddress), texts::kPairBadAddress);
    // Other and Paired have no sentence, so a caller must be ready for an empty answer.
    EXPECT_EQ(pair_failure_sentence(Kind::Other), std::nullopt);
    EXPECT_EQ(pair_failure_sentence(Kind::Paired), std::nullopt);
}

// Inner line ends, tabs and the escape character become visible text, so adb's output cannot break
// the line or steer a terminal. A backslash is doubled, which keeps a real one apart from those
// the escaping adds.
TEST(PairOutput, DiagnosticIsOneLine) {
    // The carriage return and line feed after "started" come out as four plain characters. The
    // output's last line feed is not shown as text; the result ends in one real line feed.
    EXPECT_EQ(pair_diagnostic("10.0.0.2:1", "* daemon started\r\nFailed: x\t\x1b[1m\\\n"),
              "[pair] adb pair 10.0.0.2:1: * daemon started\\r\\nFailed: x\\t\\x1b[1m\\\\\n");
}

}  // namespace
}  // namespace tavelle::adb
