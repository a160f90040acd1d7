// Reading what adb says about its server apart from the phone's answer, with captured output.

#include "adb/server_signs.hpp"

#include <gtest/gtest.h>

namespace tavelle::adb {
namespace {

TEST(ServerSigns, TellsServerStartsAndCommandsThatNeverReachedThePhone) {
    struct Case {
        const char* name;
        std::string out;
        std::string err;
        bool started;
        std::optional<std::string> other_version;
        bool unknown_device;
        std::string rest;
    };
    const std::string started =
        "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n";
    const std::string clash =
        "adb server version (40) doesn't match this client (41); killing...\n"
        "* daemon started successfully\n";
    const std::string not_found = "error: device 'R58M40ABCDE' not found\n";
    const std::string fault = "error: protocol fault (couldn't read status): Success\n";
    const Case cases[] = {
        {"a plain answer", "1\n", "", false, std::nullopt, false, ""},
        {"a fresh server, then the phone's answer", "1\n", started, true, std::nullopt, false, ""},
        {"a fresh server that does not know the phone yet", "", started + not_found, true,
         std::nullopt, true, not_found},
        {"not found with no server line", "", not_found, false, std::nullopt, true, not_found},
        {"no devices at all", "", "error: no devices/emulators found\n", false, std::nullopt, true,
         "error: no devices/emulators found\n"},
        {"a phone not ready yet after the start", "", started + "error: device offline\n", true,
         std::nullopt, true, "error: device offline\n"},
        {"a phone that asks for permission is not waited for", "", "error: device unauthorized.\n",
         false, std::nullopt, false, "error: device unauthorized.\n"},
        {"another version's server replaced", "", clash + not_found, true, "40", true, not_found},
        {"CRLF endings", "", "* daemon not running; starting now at tcp:5037\r\n"
                             "* daemon started successfully\r\n"
                             "error: device 'R1' not found\r\n",
         true, std::nullopt, true, "error: device 'R1' not found\r\n"},
        {"older client's words", "",
         "adb server is out of date.  killing...\n* daemon started successfully *\n", true, "",
         false, ""},
        {"the phone printed something: it was reached", "package:com.a\n", not_found, false,
         std::nullopt, false, not_found},
        {"another line beside not found: not sure, so not resent", "",
         fault + not_found, false, std::nullopt, false, fault + not_found},
        // The phone went away as the server handed it the command (recorded from both clients).
        {"closed as the command reached the phone", "", "error: closed\n", false, std::nullopt,
         true, "error: closed\n"},
        {"closed, for pull, on standard output", "adb: error: connect failed: closed\n", "", false,
         std::nullopt, true, ""},
        {"closed, for install", "Performing Streamed Install\n",
         "adb: connect error for write: closed\n", false, std::nullopt, true,
         "adb: connect error for write: closed\n"},
        {"closed after the phone's answer: it was reached", "Success\n", "error: closed\n", false,
         std::nullopt, false, "error: closed\n"},
        {"a look-alike closed is other text", "", "error: closed by peer\n", false, std::nullopt,
         false, "error: closed by peer\n"},
        {"a look-alike version line is the phone's", "",
         "adb server version (x) doesn't match this client (41); killing...\n", false,
         std::nullopt, false,
         "adb server version (x) doesn't match this client (41); killing...\n"},
        {"an empty serial in quotes is no serial", "", "error: device '' not found\n", false,
         std::nullopt, false, "error: device '' not found\n"},
        {"no final newline", "", "* daemon started successfully", true, std::nullopt, false, ""},
        {"other text kept in order around the banner", "", "a\n" + started + "b", true,
         std::nullopt, false, "a\nb"},
        // adb 29's uninstall goes on to wait for the phone: the command never reached it.
        {"not found, then the wait", "", not_found + "- waiting for device -\n", false,
         std::nullopt, true, not_found},
        {"a fresh server, not found, the wait", "",
         started + not_found + "- waiting for device -\r\n", true, std::nullopt, true, not_found},
        {"the wait alone, on either stream", "- waiting for device -\n", "", false, std::nullopt,
         true, ""},
        {"the wait after the phone's answer is no refusal", "Success\n", "- waiting for device -\n",
         false, std::nullopt, false, ""},
        {"the wait beside another line is no refusal", "",
         fault + "- waiting for device -\n", false, std::nullopt, false, fault},
        {"a look-alike wait is other text", "", "- waiting for device -x\n", false, std::nullopt,
         false, "- waiting for device -x\n"},
    };
    for (const auto& c : cases) {
        auto signs = read_server_signs(c.out, c.err);
        EXPECT_EQ(signs.started, c.started) << c.name;
        EXPECT_EQ(signs.other_version, c.other_version) << c.name;
        EXPECT_EQ(signs.unknown_device, c.unknown_device) << c.name;
        EXPECT_EQ(signs.err, c.rest) << c.name;
        EXPECT_EQ(signs.waits,
                  (c.out + c.err).find("- waiting for device -\n") != std::string::npos ||
                      (c.out + c.err).find("- waiting for device -\r\n") != std::string::npos)
            << c.name;
    }
}

// The look at each read while adb runs: the wait counts once its whole line has arrived, and only
// where the line is its own.
TEST(ServerSigns, AWaitForThePhoneIsSeenAsItArrives) {
    constexpr std::string_view kWait = "- waiting for device -";
    const std::string refusal = "error: device '127.0.0.1:40801' not found\n";
    struct Case {
        const char* name;
        std::string before;  // read earlier
        std::string fresh;   // just arrived
        bool waits;
    };
    const Case cases[] = {
        {"adb 29's two lines in two writes", refusal, std::string(kWait) + "\n", true},
        {"in one write", "", refusal + std::string(kWait) + "\n", true},
        {"first thing on the stream", "", std::string(kWait) + "\n", true},
        {"a carriage return before the line end", refusal, std::string(kWait) + "\r\n", true},
        {"its line end arriving last", refusal + std::string(kWait), "\n", true},
        {"cut before its line end", refusal, std::string(kWait), false},
        {"cut in the middle", refusal, "- waiting for dev", false},
        {"seen in an earlier read", refusal + std::string(kWait) + "\n", "more\n", false},
        {"text before it on its line", "", "x" + std::string(kWait) + "\n", false},
        {"text after it on its line", "", std::string(kWait) + " \n", false},
        {"doubled on one line", "", std::string(kWait) + std::string(kWait) + "\n", false},
        {"doubled on two lines", "", std::string(kWait) + "\n" + std::string(kWait) + "\n", true},
        {"a control character inside", "", "- waiting for\x01" "device -\n", false},
        {"a huge line ending in it", "", std::string(1 << 20, '-') + std::string(kWait) + "\n",
         false},
        {"after a huge output", std::string(1 << 20, 'x') + "\n", std::string(kWait) + "\n", true},
        {"nothing fresh", std::string(kWait) + "\n", "", false},
        {"empty", "", "", false},
    };
    for (const auto& c : cases) {
        const std::string text = c.before + c.fresh;
        EXPECT_EQ(holds_device_wait(text, c.fresh.size()), c.waits) << c.name;
    }
    // A count of fresh bytes beyond the text is the whole text.
    EXPECT_TRUE(holds_device_wait(std::string(kWait) + "\n", 1000));
}

TEST(ServerSigns, MalformedBytesAreOtherText) {
    std::string bytes = "\xff\xfe* daemon";
    bytes += '\0';
    bytes += "started\n\nerror: device '\x01' not found";
    auto signs = read_server_signs("", bytes);
    EXPECT_FALSE(signs.started);
    EXPECT_FALSE(signs.unknown_device) << "a line that is not adb's own: the phone may have had it";
    EXPECT_EQ(signs.err, bytes);
    EXPECT_TRUE(read_server_signs("", "error: device '\x01\xff' not found").unknown_device)
        << "a serial is whatever adb echoes between the quotes";
    // A long run of digits is no version.
    auto long_version = read_server_signs(
        "", "adb server version (" + std::string(400, '9') + ") doesn't match this client (41)");
    EXPECT_FALSE(long_version.started);
}

}  // namespace
}  // namespace tavelle::adb
