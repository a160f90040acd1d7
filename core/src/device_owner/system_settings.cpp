#include "device_owner/system_settings.hpp"

#include "adb/owner_user.hpp"
#include "launcher/names.hpp"

namespace tavelle::device_owner {

asio::awaitable<void> apply_system_settings(adb::AdbRunner& runner, std::string serial) {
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
    for (auto& command : commands) (void)co_await runner.adb_device(serial, std::move(command), 15);
}

asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial) {
    auto entry = "+" + std::string(launcher::kPackage);
    (void)co_await runner.adb_device(
        std::move(serial), adb::argv("shell", "dumpsys", "deviceidle", "whitelist", entry), 15);
}

}  // namespace tavelle::device_owner
