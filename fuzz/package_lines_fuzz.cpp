// The package manager's lines: arbitrary text as `pm path` output (the APKs of one app, also read
// by the backup) and as `pm list packages -f` output (every app and its base APK, read by the
// icons). Every value is trimmed, one line of valid UTF-8; every package of the list is named by
// one of its lines after its APK path and an "=".
#include "accounts/backup.hpp"
#include "fuzz_check.hpp"
#include "icons/icon_readers.hpp"
#include "lib/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const auto text = fuzz::text_of(data, size);
    const auto values = tavelle::package_lines(text);
    const std::string readable = tavelle::utf8_lossy(text);
    for (const auto& value : values) {
        check(!value.empty() && tavelle::is_valid_utf8(value));
        check(value.find('\n') == std::string::npos);
        check(tavelle::trim(value).size() == value.size());
        check(readable.find("package:") != std::string::npos);
        check(readable.find(value) != std::string::npos);
    }
    check(tavelle::accounts::parse_apk_paths(text) == values);
    for (const auto& [package, apk] : tavelle::icons::parse_package_paths(text)) {
        check(!package.empty() && !apk.empty());
        check(package.find('=') == std::string::npos);
        check(readable.find(apk) != std::string::npos);
        bool named = false;
        for (const auto& value : values) {
            named = named || (value.ends_with(package) && value.find('=') != std::string::npos &&
                              value.starts_with(apk));
        }
        check(named);
    }
    return 0;
}
