// Telling an adb that cannot pair from a pairing that failed: `adb version` is asked once per adb
// program (its path and modification time, so a newer adb dropped into platform-tools/ is asked
// anew), and an "unknown command pair" answer settles it too.
#include "adb/adb_version.hpp"

#include <re2/re2.h>

#include <filesystem>

#include "adb/bridge.hpp"
#include "lib/text.hpp"

namespace tavelle::adb {

PairingSupport pairing_support_from_version(std::string_view version_output) {
    // At most six digits, so that a number too long for an int is not a version.
    static const RE2 release(R"((?m)^[ \t]*Version (\d{1,6})\b)");
    static const RE2 protocol(R"(Android Debug Bridge version 1\.0\.(\d{1,6})\b)");
    int major = 0;
    if (RE2::PartialMatch(version_output, release, &major)) {
        return major >= 30 ? PairingSupport::Supported : PairingSupport::TooOld;
    }
    int revision = 0;
    if (RE2::PartialMatch(version_output, protocol, &revision) && revision < 41) {
        return PairingSupport::TooOld;
    }
    return PairingSupport::Unknown;
}

bool is_unknown_command(std::string_view output, std::string_view command) {
    std::string wanted = "unknown command " + std::string(command);
    for (const std::string_view raw : split_lines(output)) {
        std::string line = to_lower_ascii(trim(raw));
        if (line == wanted || line == "adb: " + wanted) return true;
    }
    return false;
}

std::optional<DeviceBridge::AdbProgram> DeviceBridge::adb_program() const {
    auto resolved = runner_.resolve_adb();
    if (!resolved) return std::nullopt;
    std::error_code ec;
    // A platform-tools/adb that is a link counts as the program it points to.
    auto path = std::filesystem::canonical(*resolved, ec);
    if (ec) return std::nullopt;
    auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return AdbProgram{path.string(), modified.time_since_epoch().count()};
}

asio::awaitable<PairingSupport> DeviceBridge::pairing_support() {
    auto program = adb_program();
    if (!program) co_return PairingSupport::Unknown;  // no adb at all: the run says so itself
    {
        std::lock_guard lock(support_mutex_);
        auto known = pairing_support_.find(*program);
        if (known != pairing_support_.end()) co_return known->second;
    }
    auto version = co_await runner_.run_adb(std::nullopt, argv("version"), 10);
    // A run that failed says nothing about the program: ask again next time.
    if (!version) co_return PairingSupport::Unknown;
    auto support = pairing_support_from_version(*version);
    std::lock_guard lock(support_mutex_);
    // An "unknown command pair" seen meanwhile outweighs an unreadable version.
    co_return pairing_support_.try_emplace(*program, support).first->second;
}

void DeviceBridge::remember_cannot_pair() {
    auto program = adb_program();
    if (!program) return;
    std::lock_guard lock(support_mutex_);
    pairing_support_[*program] = PairingSupport::TooOld;
}

}  // namespace tavelle::adb
