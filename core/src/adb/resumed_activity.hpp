#pragma once
// Which activity is in front of the phone: the resumed activity of `dumpsys activity activities`,
// as Android 8 to 15 print it. Every version prints the activity manager's own line,
//   ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}
// (8 and 9 from ActivityManagerService, 10 and 11 from the root activity container, 12 on from
// the root window container), and besides it, per stack or root task,
//     mResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}
// from 10 the supervisor's
//   topResumedActivity=ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}
// and from 12, under "Resumed activities in task display areas (from top to bottom):",
//     Resumed: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}
// The first word inside the braces is the record's identity (a new start of a stopped app is a
// new record); then the user, the component and the task, and on some versions more words.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "adb/runner.hpp"

namespace tavelle::adb {

struct ResumedActivity {
    enum class Kind {
        // The text is not the activity manager's dump (an error, a cut or bent answer, a line
        // that names a record it does not print whole): nothing is known.
        Unknown,
        // The dump was read and names no resumed activity (the phone is between two).
        Nothing,
        Resumed,
    };
    Kind kind = Kind::Unknown;
    // Resumed: "5f0c1a2", "com.quendar.launcher", "com.quendar.launcher/.MainActivity", 0.
    std::string record;
    std::string package;
    std::string component;
    int user = 0;

    bool known() const { return kind != Kind::Unknown; }
    // Read, and `package`'s activity of user 0 is in front.
    bool is(std::string_view package_name) const {
        return kind == Kind::Resumed && package == package_name && user == 0;
    }
    bool operator==(const ResumedActivity&) const = default;
};

// Known only when the text holds the dump's heading,
//   ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)
// (what comes before it, a linker's warning, is passed over). The activity manager's own
// "ResumedActivity:" line decides, the last one (a phone with several displays prints one a
// display first, and the activity manager's after them all); without it the first
// "topResumedActivity=", then the first "Resumed:", then the first "mResumedActivity:". Every
// such line after the heading must be a whole record (identity of hex digits, "u" and the user,
// a component "package/class", more words only after them, nothing after the brace) or "null";
// otherwise unknown. A dump with none of them names nothing.
ResumedActivity read_resumed_activity(std::string_view dump);

// `dumpsys activity activities`, read.
asio::awaitable<ResumedActivity> read_phone_resumed_activity(AdbRunner& runner,
                                                             std::string serial);

}  // namespace tavelle::adb
