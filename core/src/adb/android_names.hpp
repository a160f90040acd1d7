#pragma once
// The shapes of the names Android prints for apps and their classes, as its package parser
// accepts them, so that a reader takes a word as a name only when Android could have made it.

#include <string_view>

namespace tavelle::adb {

// "com.quendar.launcher": two dot-separated parts at least, each a letter followed by letters,
// digits or '_'; at most 255 characters.
bool is_package_name(std::string_view text);

// "com.quendar.launcher.OdakDeviceAdmin", "MainActivity" or an inner class "Outer$Inner": one
// part at least, each opening with a letter, '_' or '$'; at most 255 characters.
bool is_class_name(std::string_view text);

}  // namespace tavelle::adb
