// What is in front of the phone, from `dumpsys activity activities` as Android 8 to 15 print it;
// every text that is not the activity manager's dump, or names a record it does not print whole,
// is unknown, never an activity.
#include "adb/resumed_activity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavelle::adb {
namespace {

using Kind = ResumedActivity::Kind;

// Id, user, component and task, in the order the dump prints them. launcher() repeats the id,
// package and component by hand, so a change here must be made there too. It has no label and no
// newline: each case adds its own.
constexpr std::string_view kRecord =
    "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}";
// Differs from kRecord in id, package and task, so a reader that picks the wrong line of a mixed
// dump gives an unequal answer instead of passing by luck.
constexpr std::string_view kHome =
    "ActivityRecord{9b2c44 u0 com.android.launcher3/.uioverrides.QuickstepLauncher t3}";

// Puts the two heading lines before a body. The body brings its own indentation, labels and line
// ends. Cases that need a missing or cut heading must build their text without this helper.
std::string dump_of(std::string_view body) {
    return "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n"
           "Display #0 (activities from top to bottom):\n" +
           std::string(body);
}

// Android 9: a stack's line and the activity manager's.
const std::string kAndroid9 = dump_of(
    "  Stack #1:\n  mFullscreen=true\n  isSleeping=false\n  mBounds=null\n    Task id #12\n"
    "    * TaskRecord{4c1b2a2 #12 A=com.quendar.launcher U=0 StackId=1 sz=1}\n"
    "      * Hist #0: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "    Running activities (most recent first):\n"
    "        Run #0: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "    mResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "\n"
    "  ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "  mFocusedStack=ActivityStack{7d3e9a1 stackId=1, 1 tasks}\n");
// Android 11: the supervisor's line as well.
const std::string kAndroid11 = dump_of(
    "\n  Stack #11: type=home mode=fullscreen\n"
    "    * Task{4c1b2a2 #12 visible=true type=home A=10123:com.quendar.launcher U=0 StackId=11 "
    "sz=1}\n"
    "      * Hist #0: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "    mResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "\n  ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n"
    "\nActivityStackSupervisor state:\n"
    "  topResumedActivity=ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}\n");
// Android 14: the task display areas' lines, the full class name.
const std::string kAndroid14 = dump_of(
    "  * Task{8a1f935 #12 type=home A=10123:com.quendar.launcher U=0 visible=true "
    "visibleRequested=true mode=fullscreen translucent=false sz=1}\n"
    "    * Hist  #0: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/"
    "com.quendar.launcher.MainActivity t12}\n"
    "\n  Resumed activities in task display areas (from top to bottom):\n"
    "    Resumed: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/"
    "com.quendar.launcher.MainActivity t12}\n"
    "\n  ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/"
    "com.quendar.launcher.MainActivity t12}\n"
    "\nActivityTaskSupervisor state:\n"
    "  topDisplayFocusedRootTask=Task{8a1f935 #12 type=home A=10123:com.quendar.launcher}\n");

// Puts '\r' before each '\n', so "a\nb" becomes "a\r\nb". It does not look for an existing '\r',
// so the input must have plain line ends; "\r\n" would come out as "\r\r\n".
std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The answer expected for kRecord. Only the component varies, because the Android 14 dump spells
// the class in full while the package before the slash stays the same.
ResumedActivity launcher(std::string component = "com.quendar.launcher/.MainActivity") {
    // Filled by position, so the order must follow the fields of ResumedActivity. The last value
    // is the user number: 0 for "u0", as the case with "u10" expects 10.
    return {Kind::Resumed, "5f0c1a2", "com.quendar.launcher", std::move(component), 0};
}

// The cases also fix which line wins. With two displays the last ResumedActivity line gives the
// answer, 5f0c1a2 and not 9b2c44, and a ResumedActivity line outranks a stack's mResumedActivity
// that names another record. The other kinds of line count when they stand alone.
TEST(ReadResumedActivity, EachReleasesFormNamesTheActivityInFront) {
    // The component is expected as the dump printed it: the short ".MainActivity" is not expanded
    // and the full name is not shortened. Normalising either form would break cases here.
    const std::string full = "com.quendar.launcher/com.quendar.launcher.MainActivity";
    struct Case {
        const char* name;
        std::string dump;
        ResumedActivity expected;
    };
    const Case cases[] = {
        {"Android 9", kAndroid9, launcher()},
        {"Android 11", kAndroid11, launcher()},
        {"Android 14", kAndroid14, launcher(full)},
        {"a linker's warning first",
         "WARNING: linker: libdvm.so has text relocations.\n" + kAndroid9, launcher()},
        {"only the supervisor's line",
         dump_of("ActivityTaskSupervisor state:\n  topResumedActivity=" + std::string(kRecord) +
                 "\n"),
         launcher()},
        {"only a task display area's line", dump_of("    Resumed: " + std::string(kRecord) + "\n"),
         launcher()},
        {"only a stack's line", dump_of("    mResumedActivity: " + std::string(kRecord) + "\n"),
         launcher()},
        // Several displays: one line a display first, the activity manager's after them all.
        {"two displays",
         dump_of("    Resumed: " + std::string(kHome) + "\n  ResumedActivity: " +
                 std::string(kHome) + "\nDisplay #1 (activities from top to bottom):\n" +
                 "  ResumedActivity: " + std::string(kRecord) + "\n"),
         launcher()},
        {"the activity manager's line decides over the others",
         dump_of("    mResumedActivity: " + std::string(kHome) + "\n  ResumedActivity: " +
                 std::string(kRecord) + "\n"),
         launcher()},
        {"more words after the task",
         dump_of("  ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity "
                 "t12 f}}\n"),
         {}},
        {"nothing in front", dump_of("\n  (nothing)\n"), {Kind::Nothing}},
        {"null lines", dump_of("  topResumedActivity=null\n    mResumedActivity: null\n"),
         {Kind::Nothing}},
        {"another user's activity",
         dump_of("  ResumedActivity: ActivityRecord{5f0c1a2 u10 com.quendar.launcher/.Main t12}\n"),
         {Kind::Resumed, "5f0c1a2", "com.quendar.launcher", "com.quendar.launcher/.Main", 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_resumed_activity(c.dump), c.expected) << c.name;
        // A '\r' left after the closing brace would look like text following the record, which
        // makes an answer unknown, so line ends must be stripped before the record is checked.
        EXPECT_EQ(read_resumed_activity(with_crlf(c.dump)), c.expected) << c.name << ", CRLF";
    }
    EXPECT_TRUE(read_resumed_activity(kAndroid14).is("com.quendar.launcher"));
    // A leading part of the package name must not match, so is() cannot be a prefix comparison.
    EXPECT_FALSE(read_resumed_activity(kAndroid14).is("com.quendar"));
    // The read itself succeeds here with user 10. The package is equal too, so only the user
    // number can make is() false.
    EXPECT_FALSE(read_resumed_activity(dump_of("  ResumedActivity: ActivityRecord{5f0c1a2 u10 "
                                               "com.quendar.launcher/.Main t12}\n"))
                     .is("com.quendar.launcher"))
        << "another user's launcher is not the owner's";
}

// Unknown is kept apart from Nothing: a damaged dump must not pass for an empty screen. One bent
// record spoils the whole answer, even when a good ResumedActivity line stands before it.
TEST(ReadResumedActivity, WhatIsNotTheDumpOrNotAWholeRecordIsUnknown) {
    // Ends after the space, so each case adds the value and the newline. With the newline alone
    // the label has no value, which is unknown, whereas "null" means nothing is in front.
    const std::string line = "  ResumedActivity: ";
    // 1,048,576 characters. Since 'a' is also a hex digit, checking the digits alone would accept
    // it as a record's id. The same text serves below as a line of its own, which must be skipped.
    const std::string huge(1 << 20, 'a');
    const std::string cases[] = {
        "",
        "Can't find service: activity\n",
        "error: device offline\n",
        "adb: device 'R1' not found\n",
        // No heading: the lines alone are not the dump.
        line + std::string(kRecord) + "\n",
        // The heading cut.
        "ACTIVITY MANAGER ACTIVITIES (dumpsys activity\n" + line + std::string(kRecord) + "\n",
        // Records cut, bent or hostile.
        dump_of(line + "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0 com.quendar.launcher\n/.MainActivity t12}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0}\n"),
        dump_of(line + "ActivityRecord{zzz u0 com.quendar.launcher/.MainActivity t12}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 0 com.quendar.launcher/.MainActivity t12}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0 launcher/.MainActivity t12}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/ t12}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.Main\x1b[2J t12}\n"),
        dump_of(line + "ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.Main t12} and more\n"),
        dump_of(line + "Task{5f0c1a2 #12}\n"),
        dump_of(line + "\n"),
        // A good line, then a bent one of another kind.
        dump_of(line + std::string(kRecord) + "\n    Resumed: ActivityRecord{x}\n"),
        dump_of(line + "ActivityRecord{" + huge + " u0 com.a.b/.C t1}\n"),
    };
    for (const auto& dump : cases) {
        // Only the kind is compared, so the other fields are left open. The message is cut to 200
        // characters because the huge case would otherwise print over a million; substr from 0 is
        // also valid for the empty dump.
        EXPECT_EQ(read_resumed_activity(dump).kind, Kind::Unknown) << dump.substr(0, 200);
        // Many of these texts contain the launcher's name, so is() must depend on a record that
        // was accepted and not on the name being found.
        EXPECT_FALSE(read_resumed_activity(dump).is("com.quendar.launcher"));
    }
    // The same dump twice over is the same answer.
    EXPECT_EQ(read_resumed_activity(kAndroid11 + kAndroid11), launcher());
    // A huge line of another kind is passed over.
    EXPECT_EQ(read_resumed_activity(dump_of(huge + "\n" + line + std::string(kRecord) + "\n")),
              launcher());
}

}  // namespace
}  // namespace tavelle::adb
