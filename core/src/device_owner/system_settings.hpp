#pragma once
// The phone settings the launcher needs besides being device owner: its accessibility service,
// no window animations, the right to change secure settings, and no battery-saving sleep. The
// commands' answers are not judged here: the setup reads the phone back once it is done
// (device_owner/lockdown.hpp), which is what tells whether the phone took them.

#include <asio/awaitable.hpp>
#include <string>

#include "adb/runner.hpp"

namespace tavelle::device_owner {

// Five commands in order: the accessibility service's two, the animations' two, the grant.
asio::awaitable<void> apply_system_settings(adb::AdbRunner& runner, std::string serial);
// The launcher's accessibility service as the only one enabled, and accessibility on.
asio::awaitable<void> enable_accessibility_service(adb::AdbRunner& runner, std::string serial);
// `pm grant` of WRITE_SECURE_SETTINGS to the launcher.
asio::awaitable<void> grant_secure_settings(adb::AdbRunner& runner, std::string serial);
// Keeps Android's battery optimisation from putting the launcher to sleep.
asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial);

inline constexpr std::string_view kSecureSettingsPermission =
    "android.permission.WRITE_SECURE_SETTINGS";

}  // namespace tavelle::device_owner
