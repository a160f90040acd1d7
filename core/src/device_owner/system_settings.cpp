#include "device_owner/system_settings.hpp"

#include "adb/owner_user.hpp"
#include "launcher/names.hpp"

namespace tavelle::device_owner {

using adb::argv;

namespace {

// The commands in order, until the phone refuses one with its maker's refusal (the rest would be
// refused as well). A phone that refuses them answers, with exit status 0 on shells without the
// shell protocol:
//   Exception occurred while executing 'put':
//   java.lang.SecurityException: Permission denial: writing to settings requires:android.permission.WRITE_SECURE_SETTINGS
// and, to `pm grant`:
//   java.lang.SecurityException: grantRuntimePermission: Neither user 2000 nor current process has android.permission.GRANT_RUNTIME_PERMISSIONS.
asio::awaitable<std::optional<SettingRefusal>> run_all(
    adb::AdbRunner& runner, const std::string& serial,
    std::vector<std::vector<std::string>> commands) {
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

}  // namespace

asio::awaitable<std::optional<SettingRefusal>> enable_accessibility_service(
    adb::AdbRunner& runner, std::string serial) {
    // The first replaces the whole list of enabled accessibility services with the launcher's.
    // Built in a variable first: g++ 12 frees a braced temporary passed into a coroutine twice.
    std::vector<std::vector<std::string>> commands = {
        argv("shell", "settings", "put", "secure", "enabled_accessibility_services",
             launcher::kAccessibilityService),
        argv("shell", "settings", "put", "secure", "accessibility_enabled", "1")};
    co_return co_await run_all(runner, serial, std::move(commands));
}

asio::awaitable<std::optional<SettingRefusal>> grant_secure_settings(adb::AdbRunner& runner,
                                                                     std::string serial) {
    std::vector<std::vector<std::string>> commands = {
        argv("shell", "pm", "grant", adb::kUserOption, adb::kOwnerUser, launcher::kPackage,
             kSecureSettingsPermission)};
    co_return co_await run_all(runner, serial, std::move(commands));
}

asio::awaitable<std::optional<SettingRefusal>> apply_system_settings(adb::AdbRunner& runner,
                                                                     std::string serial) {
    if (auto refused = co_await enable_accessibility_service(runner, serial)) co_return refused;
    std::vector<std::vector<std::string>> animations = {
        argv("shell", "settings", "put", "global", "transition_animation_scale", "0"),
        argv("shell", "settings", "put", "global", "window_animation_scale", "0")};
    if (auto refused = co_await run_all(runner, serial, std::move(animations))) co_return refused;
    co_return co_await grant_secure_settings(runner, serial);
}

asio::awaitable<void> exempt_from_doze(adb::AdbRunner& runner, std::string serial) {
    auto entry = "+" + std::string(launcher::kPackage);
    (void)co_await runner.adb_device(
        std::move(serial), adb::argv("shell", "dumpsys", "deviceidle", "whitelist", entry), 15);
}

}  // namespace tavelle::device_owner
