#include "device_owner/system_settings.hpp"

#include "adb/owner_user.hpp"
#include "launcher/names.hpp"

namespace tavelle::device_owner {

using adb::argv;

namespace {

asio::awaitable<void> run_all(adb::AdbRunner& runner, const std::string& serial,
                              std::vector<std::vector<std::string>> commands) {
    for (auto& command : commands) (void)co_await runner.adb_device(serial, std::move(command), 15);
}

}  // namespace

asio::awaitable<void> enable_accessibility_service(adb::AdbRunner& runner, std::string serial) {
    // The first replaces the whole list of enabled accessibility services with the launcher's.
    // Built in a variable first: g++ 12 frees a braced temporary passed into a coroutine twice.
    std::vector<std::vector<std::string>> commands = {
        argv("shell", "settings", "put", "secure", "enabled_accessibility_services",
             launcher::kAccessibilityService),
        argv("shell", "settings", "put", "secure", "accessibility_enabled", "1")};
    co_await run_all(runner, serial, std::move(commands));
}

asio::awaitable<void> grant_secure_settings(adb::AdbRunner& runner, std::string serial) {
    std::vector<std::vector<std::string>> commands = {
        argv("shell", "pm", "grant", adb::kUserOption, adb::kOwnerUser, launcher::kPackage,
             kSecureSettingsPermission)};
    co_await run_all(runner, serial, std::move(commands));
}

asio::awaitable<void> apply_system_settings(adb::AdbRunner& runner, std::string serial) {
    co_await enable_accessibility_service(runner, serial);
    std::vector<std::vector<std::string>> animations = {
        argv("shell", "settings", "put", "global", "transition_animation_scale", "0"),
        argv("shell", "settings", "put", "global", "window_animation_scale", "0")};
    co_await run_all(runner, serial, std::move(animations));
    co_await grant_secure_settings(runner, serial);
}

asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial) {
    auto entry = "+" + std::string(launcher::kPackage);
    (void)co_await runner.adb_device(
        std::move(serial), adb::argv("shell", "dumpsys", "deviceidle", "whitelist", entry), 15);
}

}  // namespace tavelle::device_owner
