#pragma once
// The one way a value enters a phone shell line. adb joins the words after `shell` with blanks and
// hands the line to the phone's shell, so every package, path, archive entry, account name, token
// and extra is written as one POSIX single-quoted word: nothing inside it is special to the shell.

#include <string>
#include <string_view>

namespace tavelle::adb {

// 'value', with each ' written as '\'' and the empty value as ''.
std::string shell_quote(std::string_view value);

}  // namespace tavelle::adb
