// `dumpsys activity activities`: arbitrary text through the resumed-activity reader. A resumed
// activity read from it has an identity of hex digits, a package of dotted names and a component
// that starts with that package and a '/', all of them words of the text; nothing unknown names
// an activity.
#include "adb/resumed_activity.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelle::adb;
    using fuzz::check;
    const auto text = fuzz::text_of(data, size);
    const auto read = read_resumed_activity(text);
    if (read.kind != ResumedActivity::Kind::Resumed) {
        check(read.record.empty() && read.package.empty() && read.component.empty());
        check(!read.is("com.quendar.launcher"));
        return 0;
    }
    check(text.find("ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)") !=
          std::string_view::npos);
    check(!read.record.empty() && read.record.find_first_not_of("0123456789abcdef") ==
                                      std::string::npos);
    check(!read.package.empty() && !fuzz::has_blank(read.package));
    check(read.package.find('.') != std::string::npos);
    check(read.component.starts_with(read.package + "/"));
    check(read.component.size() > read.package.size() + 1);
    check(!fuzz::has_blank(read.component));
    check(read.user >= 0);
    check(text.find(read.component) != std::string_view::npos);
    check(text.find(read.record) != std::string_view::npos);
    return 0;
}
