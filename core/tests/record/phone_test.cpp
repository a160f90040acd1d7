// Who a phone is, from what it reports about itself: the answer of one getprop line, CRLF and
// missing parts included, and an identity that no two different phones' triples share.
#include "record/phone.hpp"

#include <gtest/gtest.h>

namespace tavelle::record {
namespace {

TEST(PhoneIdentity, MadeOfSerialNumberModelAndDevice) {
    struct Case {
        const char* what;
        std::string output;
        std::string model;
        std::string identity;
    };
    const Case cases[] = {
        {"all three", "SM-A505F\nR58M1234ABC\na50\n", "SM-A505F", "R58M1234ABC|SM-A505F|a50"},
        {"CRLF", "SM-A505F\r\nR58M1234ABC\r\na50\r\n", "SM-A505F", "R58M1234ABC|SM-A505F|a50"},
        {"the shared serial number", "Note 8\n0123456789ABCDEF\nnote8\n", "Note 8", "0123456789ABCDEF|Note 8|note8"},
        // The serial number alone, or model and device alone, are no identity.
        {"no serial number", "SM-A505F\n\na50\n", "SM-A505F", ""},
        {"no device code", "SM-A505F\nR58M1234ABC\n\n", "SM-A505F", ""},
        {"no model", "\nR58M1234ABC\na50\n", "", ""},
        {"adb's complaint", "error: device 'R1' not found\n", "", ""},
        {"nothing", "", "", ""},
        {"separators inside values", "M|x\nS\\\\1\nd\n", "M|x", "S\\\\\\\\1|M\\|x|d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto phone = phone_from_properties("192.168.1.42:5555", c.output);
        EXPECT_EQ(phone.serial, "192.168.1.42:5555");
        EXPECT_EQ(phone.model, c.model);
        EXPECT_EQ(phone.identity, c.identity);
        EXPECT_EQ(phone.identity.find("192.168.1.42"), std::string::npos) << "never the adb serial";
    }
    // Values that hold the separator cannot pass for another phone's.
    EXPECT_NE(phone_identity("a|b", "c", "d"), phone_identity("a", "b|c", "d"));
    EXPECT_NE(phone_identity("a\\", "b", "c"), phone_identity("a", "\\b", "c"));
    EXPECT_NE(phone_identity("a\\|b", "c", "d"), phone_identity("a\\", "b|c", "d"));
}

}  // namespace
}  // namespace tavelle::record
