#pragma once
// Backing an app up on the phone itself before anything removes it: every APK file of the package
// (the base and its splits) is copied into the package's folder under the backup root, and each
// copy must have its source's size. A backup counts only when every file arrived; one that cannot
// be completed is removed whole, so a package never has a partial backup. No file crosses the
// connection to the desktop.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/name_record.hpp"
#include "accounts/scan_parse.hpp"
#include "adb/runner.hpp"

namespace tavelle::accounts {

// "/data/local/tmp/tavelle_backup/<package>".
std::string backup_folder(std::string_view package);

// The APK paths of `pm path` output, in the order printed:
//   package:/data/app/~~Xw==/com.whatsapp-Yw==/base.apk
//   package:/data/app/~~Xw==/com.whatsapp-Yw==/split_config.arm64_v8a.apk
std::vector<std::string> parse_apk_paths(std::string_view output);

// The file name of an APK path: the text after its last "/", or the whole path without one.
std::string_view apk_file_name(std::string_view apk_path);

// Copies the package's APK files into backup_folder(package) and returns the copies' paths in the
// package manager's order; the empty list when there is no complete backup (an earlier backup of
// the package is gone then too). A name without package-name syntax runs no command.
asio::awaitable<std::vector<std::string>> backup_apk(adb::AdbRunner& runner, std::string serial,
                                                     std::string package);

// Removes one package's backup folder; a name without package-name syntax runs no command and
// answers false.
asio::awaitable<bool> remove_backup(adb::AdbRunner& runner, std::string serial,
                                    std::string package);

// "<backup folder>/accounts.txt": the names of the accounts whose removal took the app away (see
// name_record.hpp), kept with the app's copies so that a later run (after the wizard was closed,
// or on another computer) can still tell the person which accounts to sign in to again. Never
// installed: the restore takes only *.apk files.
std::string account_names_file(std::string_view package);

// Writes `names` into the package's names file, replacing it once the whole file is on the phone
// (a write that fails leaves the earlier file as it was). Every name is kept but for its length
// (cut to kMaxNameBytes) and the count (names past kMaxNames are left out, and the run log says
// how many). The file goes in pieces, each command within the line adb takes. Answers whether the
// phone confirmed every piece.
asio::awaitable<bool> write_account_names(adb::AdbRunner& runner, std::string serial,
                                          std::string package, std::vector<std::string> names);

// The names in the package's names file; empty when there is none or it cannot be read.
asio::awaitable<std::vector<std::string>> read_account_names(adb::AdbRunner& runner,
                                                             std::string serial,
                                                             std::string package);

}  // namespace tavelle::accounts
