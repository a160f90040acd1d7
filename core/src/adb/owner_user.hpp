#pragma once
// The phone's owner is user 0, and every package manager command that lists, finds, clears,
// grants or installs apps says so. Without it, from Android 13 `pm list packages` lists the apps
// of every user (a work profile's, a second user's) as one list, and where the shell may not see
// a user it answers, on standard error, instead of any list:
//   Exception occurred while executing 'list':
//   java.lang.SecurityException: Shell does not have permission to access user 150
// (Samsung's Secure Folder is user 150). `pm install-create` and `install` without it install for
// every user. Android 8 to 15 take the option in the same place:
//   pm list packages [-f] [-3] [-s] --user 0      pm path --user 0 PKG
//   pm clear --user 0 PKG                         pm grant --user 0 PKG PERMISSION
//   pm install-create --user 0 -r -g              pm uninstall --user 0 PKG
// (`path` and `clear` read one option before the package: it must come first.) `install-write`,
// `install-commit` and `install-abandon` name a session, which belongs to its user already, and
// take no user. `adb install` hands the options it does not know to the phone's
// `cmd package install`, so `adb install --user 0 -r -d APK` installs for the owner alone.

#include <string_view>

namespace tavelle::adb {

// The two words, for an argument list: argv("shell", "pm", "list", "packages", kUserOption,
// kOwnerUser).
inline constexpr std::string_view kUserOption = "--user";
inline constexpr std::string_view kOwnerUser = "0";
// The same as one piece of a shell line.
inline constexpr std::string_view kForOwner = "--user 0";

}  // namespace tavelle::adb
