#include "device_owner/lockdown.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "adb/owners.hpp"
#include "adb/properties.hpp"
#include "adb/refusals.hpp"
#include "device_owner/system_settings.hpp"
#include "launcher/names.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_events.hpp"
#include "lib/run_log.hpp"

namespace tavelle::device_owner {

namespace ld = run_events::lockdown;
using adb::argv;

namespace {

std::string advice_for(std::string_view code, adb::Maker maker) {
    if (code == ld::kDeviceOwner) return std::string(texts::kLockdownDeviceOwner);
    if (code == ld::kConfiguration) return std::string(texts::kLockdownConfiguration);
    if (code == ld::kAccessibilityService) {
        return fmt::format(fmt::runtime(texts::kLockdownAccessibility), adb::settings_switch_sentence(maker));
    }
    if (code == ld::kSecureSettingsPermission) {
        return fmt::format(fmt::runtime(texts::kLockdownSecureSettings), adb::settings_switch_sentence(maker));
    }
    return std::string(texts::kLockdownBattery);
}

std::string output_of(const adb::AdbResult& answer) {
    return answer ? *answer : std::string();
}

}  // namespace

bool Lockdown::lacks(std::string_view code) const {
    return std::find(missing.begin(), missing.end(), code) != missing.end();
}

Lockdown lockdown_of(const LockdownReadings& r, adb::Maker maker) {
    const auto held = [](Readback b) { return b == Readback::Held; };
    const bool has[] = {held(r.device_owner), held(r.configuration),
                        held(r.accessibility_service) && held(r.accessibility_on),
                        held(r.secure_settings), held(r.battery)};
    static_assert(std::size(has) == run_events::kLockdownCodes.size());
    Lockdown out;
    for (std::size_t i = 0; i < std::size(has); ++i) {
        if (has[i]) continue;
        const auto code = run_events::kLockdownCodes[i];
        out.missing.emplace_back(code);
        out.advice.emplace_back(std::string(code), advice_for(code, maker));
    }
    return out;
}

nlohmann::ordered_json lockdown_json(const Lockdown& lockdown) {
    nlohmann::ordered_json out;
    out[ld::kComplete] = lockdown.complete();
    out[ld::kMissing] = lockdown.missing;
    auto advice = nlohmann::ordered_json::array();
    for (const auto& [code, message] : lockdown.advice) {
        nlohmann::ordered_json item;
        item[ld::kCode] = code;
        item[ld::kMessage] = message;
        advice.push_back(std::move(item));
    }
    out[ld::kAdvice] = std::move(advice);
    return out;
}

asio::awaitable<LockdownReadings> read_back(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                            std::string serial, std::vector<std::string> selected) {
    LockdownReadings r;
    auto owners = co_await adb::read_phone_owners(runner, serial);
    r.device_owner = !owners.known                                  ? Readback::Unknown
                     : owners.device_owner_is(launcher::kPackage) ? Readback::Held
                                                                  : Readback::NotHeld;
    auto exported = co_await launcher.read_exported_whitelist(serial);
    r.configuration = allowed_list_matches(exported, selected);
    auto services = co_await runner.adb_device(
        serial, argv("shell", "settings", "get", "secure", "enabled_accessibility_services"), 15);
    r.accessibility_service =
        accessibility_service_listed(output_of(services), launcher::kAccessibilityService);
    auto enabled = co_await runner.adb_device(
        serial, argv("shell", "settings", "get", "secure", "accessibility_enabled"), 15);
    r.accessibility_on = accessibility_switched_on(output_of(enabled));
    auto package =
        co_await runner.adb_device(serial, argv("shell", "dumpsys", "package", launcher::kPackage), 30);
    r.secure_settings = install_permission_granted(output_of(package), launcher::kPackage,
                                                   kSecureSettingsPermission);
    auto whitelist =
        co_await runner.adb_device(serial, argv("shell", "dumpsys", "deviceidle", "whitelist"), 15);
    r.battery = whitelist ? doze_whitelisted(*whitelist, launcher::kPackage) : Readback::Unknown;
    co_return r;
}

asio::awaitable<Lockdown> read_lockdown(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                        std::string serial, std::vector<std::string> selected) {
    auto readings = co_await read_back(runner, launcher, serial, std::move(selected));
    run_log::note("lockdownReadback",
                  {{ld::kDeviceOwner, readback_name(readings.device_owner)},
                   {ld::kConfiguration, readback_name(readings.configuration)},
                   {"accessibilityServiceListed", readback_name(readings.accessibility_service)},
                   {"accessibilityOn", readback_name(readings.accessibility_on)},
                   {ld::kSecureSettingsPermission, readback_name(readings.secure_settings)},
                   {ld::kBatteryExemption, readback_name(readings.battery)}});
    auto lockdown = lockdown_of(readings, adb::Maker::Other);
    if (lockdown.lacks(ld::kAccessibilityService) || lockdown.lacks(ld::kSecureSettingsPermission)) {
        const auto maker = co_await adb::read_maker(runner, serial);
        lockdown = lockdown_of(readings, maker);
    }
    co_return lockdown;
}

}  // namespace tavelle::device_owner
