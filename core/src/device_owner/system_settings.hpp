#pragma once
// The phone settings the launcher needs besides being device owner: its accessibility service,
// no window animations, the right to change secure settings, and no battery-saving sleep. A phone
// whose maker refuses settings or permissions from the computer says so in its answer, which is
// read and named; any other answer is not judged here.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "adb/refusals.hpp"
#include "adb/runner.hpp"

namespace tavelle::device_owner {

// What the phone refused, and which command.
struct SettingRefusal {
    adb::Refusal refusal = adb::Refusal::ShellPermissionsBlocked;
    adb::RefusedCommand command = adb::RefusedCommand::Setting;
    // The setting's name, or the permission granted.
    std::string subject;
};

// Five commands in order (the accessibility service's two, the animations' two, the grant), until
// the phone refuses one with its maker's refusal (the rest would be refused as well): that
// refusal. Any other answer, errors included, is not judged: the setup reads the phone back once
// it is done (device_owner/lockdown.hpp), which is what tells whether the phone took them.
asio::awaitable<std::optional<SettingRefusal>> apply_system_settings(adb::AdbRunner& runner,
                                                                     std::string serial);
// The launcher's accessibility service as the only one enabled, and accessibility on.
asio::awaitable<std::optional<SettingRefusal>> enable_accessibility_service(
    adb::AdbRunner& runner, std::string serial);
// `pm grant` of WRITE_SECURE_SETTINGS to the launcher.
asio::awaitable<std::optional<SettingRefusal>> grant_secure_settings(adb::AdbRunner& runner,
                                                                     std::string serial);
// Keeps Android's battery optimisation from putting the launcher to sleep.
asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial);

inline constexpr std::string_view kSecureSettingsPermission =
    "android.permission.WRITE_SECURE_SETTINGS";

}  // namespace tavelle::device_owner
