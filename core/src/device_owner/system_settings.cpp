#include "device_owner/system_settings.hpp"

#include "adb/owner_user.hpp"
#include "launcher/names.hpp"

namespace tavelle::device_owner {

// A phone that refuses them answers, with exit status 0 on shells without the shell protocol:
//   Exception occurred while executing 'put':
//   java.lang.SecurityException: Permission denial: writing to settings requires:android.permission.WRITE_SECURE_SETTINGS
// and, to `pm grant`:
//   java.lang.SecurityException: grantRuntimePermission: Neither user 2000 nor current process has android.permission.GRANT_RUNTIME_PERMISSIONS.
asio::awaitable<std::optional<SettingRefusal>> apply_system_settings(adb::AdbRunner& runner,
                                                                     std::string serial) {
    using adb::argv;
    // The first replaces the whole list of enabled accessibility services with the launcher's.
    std::vector<std::vector<std::string>> commands = {
        argv("shell", "settings", "put", "secure", "enabled_accessibility_services",
             launcher::kAccessibilityService),
        argv("shell", "settings", "put", "secure", "accessibility_enabled", "1"),
        argv("shell", "settings", "put", "global", "transition_animation_scale", "0"),
        argv("shell", "settings", "put", "global", "window_animation_scale", "0"),
        argv("shell", "pm", "grant", adb::kUserOption, adb::kOwnerUser, launcher::kPackage,
             "android.permission.WRITE_SECURE_SETTINGS"),
    };
    for (auto& command : commands) {
        const bool grant = command[1] == "pm";
        // The setting's name, or the permission: the command's last word but one, or its last.
        std::string subject = grant ? command.back() : command[command.size() - 2];
        auto answer = co_await runner.adb_device(serial, std::move(command), 15);
        if (!answer) continue;
        const auto kind = grant ? adb::RefusedCommand::Grant : adb::RefusedCommand::Setting;
        if (auto refusal = adb::read_refusal(kind, *answer)) {
            co_return SettingRefusal{*refusal, kind, std::move(subject)};
        }
    }
    co_return std::nullopt;
}

asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial) {
    auto entry = "+" + std::string(launcher::kPackage);
    (void)co_await runner.adb_device(
        std::move(serial), adb::argv("shell", "dumpsys", "deviceidle", "whitelist", entry), 15);
}

}  // namespace tavelle::device_owner
