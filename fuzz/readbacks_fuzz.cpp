// The readers of a finished phone's readback, on arbitrary text as each answer: a secure setting,
// the package dump, the doze whitelist. A reader says Held only for a text that names what it
// looks for, and the setting reader's value is one line with no control character.
#include "device_owner/readbacks.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    using tavelle::device_owner::Readback;
    const auto text = fuzz::text_of(data, size);
    if (auto value = tavelle::device_owner::setting_value(text)) {
        check(value->find('\n') == std::string::npos && value->find('\r') == std::string::npos);
        check(text.find(*value) == 0);
    }
    if (tavelle::device_owner::accessibility_service_listed(
            text, "com.quendar.launcher/.KioskAccessibilityService") == Readback::Held) {
        check(text.find("com.quendar.launcher/") != std::string_view::npos);
    }
    if (tavelle::device_owner::accessibility_switched_on(text) == Readback::Held) {
        check(text.find('1') != std::string_view::npos);
    }
    if (tavelle::device_owner::install_permission_granted(
            text, "com.quendar.launcher", "android.permission.WRITE_SECURE_SETTINGS") ==
        Readback::Held) {
        check(text.find("Packages:") != std::string_view::npos);
        check(text.find("Package [com.quendar.launcher]") != std::string_view::npos);
        check(text.find("android.permission.WRITE_SECURE_SETTINGS: granted=true") !=
              std::string_view::npos);
    }
    if (tavelle::device_owner::doze_whitelisted(text, "com.quendar.launcher") == Readback::Held) {
        check(text.find(",com.quendar.launcher,") != std::string_view::npos);
    }
    return 0;
}
