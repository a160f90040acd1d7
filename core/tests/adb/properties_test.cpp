// Who a phone is by what it tells about itself: the text made of its properties, in the plain
// form (lock files, the check after a restart, `adb devices -l`) and the escaped one (the run
// record), and the one property line read from `getprop`'s answer.
#include "adb/properties.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavelle::adb {
namespace {

TEST(PhoneIdentityText, JoinsThePartsAndIsEmptyWhenOneIsMissing) {
    struct Case {
        const char* what;
        std::vector<std::string_view> parts;  // two or three
        std::string plain;
        std::string escaped;
    };
    const Case cases[] = {
        {"model and device", {"SM-A505F", "a50"}, "SM-A505F|a50", "SM-A505F|a50"},
        {"serial number, model and device", {"R58M1234ABC", "SM-A505F", "a50"},
         "R58M1234ABC|SM-A505F|a50", "R58M1234ABC|SM-A505F|a50"},
        {"a space inside", {"Note 8", "note8"}, "Note 8|note8", "Note 8|note8"},
        {"no device code", {"SM-A505F", ""}, "", ""},
        {"no model", {"", "a50"}, "", ""},
        {"an empty middle", {"R1", "", "a50"}, "", ""},
        {"separators inside", {"M|x", "S\\1"}, "M|x|S\\1", "M\\|x|S\\\\1"},
    };
    const auto text = [](const std::vector<std::string_view>& p, IdentityForm form) {
        return p.size() == 2 ? identity_text({p[0], p[1]}, form)
                             : identity_text({p[0], p[1], p[2]}, form);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(c.parts, IdentityForm::Plain), c.plain);
        EXPECT_EQ(text(c.parts, IdentityForm::Escaped), c.escaped);
    }
    // Only the escaped form keeps apart parts that hold the separator; the plain one is kept as
    // it always was, for the texts already in lock files and for `adb devices -l`, whose fields
    // hold no separator.
    EXPECT_EQ(identity_text({"a|b", "c"}, IdentityForm::Plain),
              identity_text({"a", "b|c"}, IdentityForm::Plain));
    EXPECT_NE(identity_text({"a|b", "c"}, IdentityForm::Escaped),
              identity_text({"a", "b|c"}, IdentityForm::Escaped));
    EXPECT_NE(identity_text({"a\\", "b"}, IdentityForm::Escaped),
              identity_text({"a", "\\b"}, IdentityForm::Escaped));
}

TEST(PropertyValue, IsTheAnswersOneLineOrNothing) {
    struct Case {
        const char* what;
        AdbResult answer;
        std::string value;
    };
    const Case cases[] = {
        {"a value", AdbResult("SM-A505F\n"), "SM-A505F"},
        {"CRLF and blanks", AdbResult("  SM-A505F \r\n"), "SM-A505F"},
        {"a space inside", AdbResult("Note 8\n"), "Note 8"},
        {"an empty property", AdbResult("\n"), ""},
        {"nothing", AdbResult(""), ""},
        {"two lines", AdbResult("SM-A505F\na50\n"), ""},
        {"adb's complaint", AdbResult("error: device 'R1' not found\n"), ""},
        {"a runner error", AdbResult(std::unexpect, "timed out"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(property_value(c.answer), c.value);
    }
}

}  // namespace
}  // namespace tavelle::adb
