#pragma once
// The proof of a finished setup: each thing the setup did, read back on the phone. The launcher
// is device owner (adb::read_phone_owners); the allowed list it exports is the one sent; its
// accessibility service is enabled and accessibility is on (`settings get secure ...`); it holds
// WRITE_SECURE_SETTINGS (`dumpsys package`); doze leaves it alone (`dumpsys deviceidle
// whitelist`). A phone that lacks any of them, or whose answer cannot be read, is not locked
// down, and the operator is told, piece by piece, what to do.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adb/maker.hpp"
#include "adb/runner.hpp"
#include "device_owner/readbacks.hpp"
#include "launcher/launcher.hpp"

namespace tavelle::device_owner {

// What each read-back answered.
struct LockdownReadings {
    Readback device_owner = Readback::Unknown;
    Readback configuration = Readback::Unknown;
    Readback accessibility_service = Readback::Unknown;
    Readback accessibility_on = Readback::Unknown;
    Readback secure_settings = Readback::Unknown;
    Readback battery = Readback::Unknown;
};

struct Lockdown {
    // The codes of run_events::kLockdownCodes that the phone does not hold, in that order.
    std::vector<std::string> missing;
    // (code, what to do) for each of `missing`.
    std::vector<std::pair<std::string, std::string>> advice;
    bool complete() const { return missing.empty(); }
    bool lacks(std::string_view code) const;
};

// What the readings make: a piece is missing unless its read-back says Held (both of the
// accessibility service's). A refused setting's advice names `maker`'s switch in the phone
// check's words (adb::settings_switch_sentence).
Lockdown lockdown_of(const LockdownReadings& readings, adb::Maker maker);
// {"complete", "missing", "advice": [{"code", "message"}]}
nlohmann::ordered_json lockdown_json(const Lockdown& lockdown);

// Reads the six answers back from the phone.
asio::awaitable<LockdownReadings> read_back(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                            std::string serial, std::vector<std::string> selected);
// read_back, the maker (adb::read_maker) when a setting or permission is missing, and what they
// make; the readings go to the run's record.
asio::awaitable<Lockdown> read_lockdown(adb::AdbRunner& runner, launcher::Launcher& launcher,
                                        std::string serial, std::vector<std::string> selected);

}  // namespace tavelle::device_owner
