#pragma once
// Backing an app up on the phone itself before anything removes it: every APK file of the package
// (the base and its splits) is copied into the package's folder under the backup root, and each
// copy must have its source's size. A backup counts only when every file arrived; one that cannot
// be completed is removed whole, so a package never has a partial backup. No file crosses the
// connection to the desktop.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "adb/runner.hpp"

namespace tavelle::accounts {

// Android package-name syntax: at least two dot-separated segments of ASCII letters, digits and
// underscores, each starting with a letter. Only such names go into backup paths or removal
// commands.
bool is_package_name(std::string_view name);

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

// Removes the whole backup root with every package's folder.
asio::awaitable<void> remove_all_backups(adb::AdbRunner& runner, std::string serial);

}  // namespace tavelle::accounts
