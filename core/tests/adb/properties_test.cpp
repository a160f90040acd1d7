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

TEST(SerialNumberValue, IsOnePrintableWordOrNothing) {
    struct Case {
        const char* what;
        AdbResult answer;
        std::string value;
    };
    const Case cases[] = {
        {"a serial number", AdbResult("R58M40ABCDE\n"), "R58M40ABCDE"},
        {"CRLF", AdbResult("R58M40ABCDE\r\n"), "R58M40ABCDE"},
        {"a shared one", AdbResult("0123456789ABCDEF\n"), "0123456789ABCDEF"},
        {"the longest Android keeps", AdbResult(std::string(91, 'A') + "\n"), std::string(91, 'A')},
        {"longer", AdbResult(std::string(92, 'A') + "\n"), ""},
        {"a megabyte", AdbResult(std::string(1 << 20, 'A')), ""},
        {"none set", AdbResult("\n"), ""},
        {"Android's word for none", AdbResult("unknown\n"), ""},
        {"in capitals", AdbResult("UNKNOWN\n"), ""},
        {"two words", AdbResult("R58M 40ABCDE\n"), ""},
        {"doubled", AdbResult("R58M40ABCDE\nR58M40ABCDE\n"), ""},
        {"a control character", AdbResult("R58M\x1b[2J\n"), ""},
        {"a byte past ASCII", AdbResult("R58M\xc3\xa7\n"), ""},
        {"adb 29's complaint", AdbResult("error: device offline\n"), ""},
        {"adb 34's complaint", AdbResult("adb: device '10.0.0.5:5555' not found\n"), ""},
        {"the runner's silent failure",
         AdbResult("[adb çıktı vermeden başarısız oldu, çıkış kodu: 1 - muhtemelen USB/kablosuz "
                   "bağlantı aktarım sırasında koptu]"),
         ""},
        {"a runner error", AdbResult(std::unexpect, "Komut zaman aşımı (8s)"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serial_number_value(c.answer), c.value);
    }
}

}  // namespace
}  // namespace tavelle::adb
