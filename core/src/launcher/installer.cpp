// Installing the launcher from the maker's APK (beside a portable wizard, else in the APK folders
// of lib/paths.hpp). A phone that already has this very APK
// file (by size and modification time, remembered per serial) is only checked, not reinstalled.
// `adb install` prints "Success" or "Failure [INSTALL_FAILED_...]" and its exit code says little:
// the text decides.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "adb/owner_user.hpp"
#include "adb/refusals.hpp"
#include "adb/quote.hpp"
#include "launcher/launcher.hpp"
#include "launcher/names.hpp"
#include "lib/config.hpp"
#include "lib/file_lock.hpp"
#include "lib/files.hpp"
#include "lib/json_strict.hpp"
#include "lib/text.hpp"

namespace tavelle::launcher {

namespace fs = std::filesystem;

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
    return to_lower_ascii(a) == to_lower_ascii(b);
}

bool contains(const std::string& text, std::string_view marker) {
    return text.find(marker) != std::string::npos;
}

}  // namespace

std::optional<fs::path> find_launcher_apk(const fs::path& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().native();
        if (!is_valid_utf8(name)) continue;
        const std::string extension = it->path().extension().native();
        if (!iequals_ascii(extension, ".apk")) continue;
        if (iequals_ascii(name, kHelperApkName)) continue;
        return it->path();
    }
    return std::nullopt;
}

std::optional<fs::path> find_launcher_apk_in(const paths::Layout& layout) {
    for (const auto& folder : layout.apk_folders()) {
        if (auto apk = find_launcher_apk(folder)) return apk;
    }
    return std::nullopt;
}

std::optional<std::string> apk_fingerprint(const fs::path& apk) {
    std::error_code ec;
    auto size = fs::file_size(apk, ec);
    if (ec) return std::nullopt;
    auto modified = fs::last_write_time(apk, ec);
    if (ec) return std::nullopt;
    auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) return std::nullopt;
    return fmt::format("{}:{}", size, seconds);
}

Launcher::Launcher(adb::AdbRunner& runner, adb::DeviceBridge& bridge, paths::Layout layout)
    : runner_(runner), bridge_(bridge), layout_(std::move(layout)) {}

asio::awaitable<void> Launcher::pause(std::chrono::milliseconds d) {
    co_await runner_.runtime().clock().sleep(d);
}

std::string Launcher::token() const {
    return read_config(layout_).launcher_token;
}

std::optional<fs::path> Launcher::cache_file() const {
    return layout_.install_cache_file();
}

// `pm path --user 0 com.quendar.launcher` prints
// "package:/data/app/~~x==/com.quendar.launcher-1/base.apk" while the owner has the launcher,
// nothing otherwise.
asio::awaitable<bool> Launcher::is_installed(std::string serial) {
    auto answer = co_await runner_.adb_shell(
        std::move(serial), fmt::format("pm path {} {}", adb::kForOwner, adb::shell_quote(kPackage)),
        15);
    co_return answer && contains(*answer, "package:");
}

bool Launcher::verified(std::string_view serial) const {
    std::lock_guard lock(verified_mutex_);
    return verified_.contains(serial);
}

bool Launcher::took_install(std::string_view serial) const {
    std::lock_guard lock(verified_mutex_);
    return took_install_.contains(serial);
}

void Launcher::mark_verified(const std::string& serial) {
    std::lock_guard lock(verified_mutex_);
    verified_.insert(serial);
}

asio::awaitable<bool> Launcher::ensure_launcher_installed(std::string serial) {
    auto report = co_await install_report(std::move(serial));
    co_return report.installed;
}

asio::awaitable<Launcher::InstallReport> Launcher::install_report(std::string serial,
                                                                 adb::ConfirmingPhone confirm) {
    InstallReport report;
    // A launcher that left the phone since (removed by hand) is installed again.
    if (verified(serial)) {
        report.installed = co_await is_installed(serial);
        if (report.installed) co_return report;
    }
    auto apk = find_launcher_apk_in(layout_);
    if (!apk) {
        // Nothing to install: the answer is whether the phone already has it. Nothing is marked,
        // so an APK put beside the wizard later is still installed.
        report.installed = co_await is_installed(serial);
        co_return report;
    }
    report.apk_beside = true;
    if (auto fingerprint = apk_fingerprint(*apk); fingerprint && cache_file()) {
        auto cache = read_install_cache(*cache_file());
        auto entry = cache.find(serial);
        if (entry != cache.end() && entry->second == *fingerprint) {
            bool installed = co_await is_installed(serial);
            if (installed) {
                mark_verified(serial);
                report.installed = true;
                co_return report;
            }
        }
    }
    auto installed = co_await install_with_repair(serial, *apk, confirm);
    report.installed = report.installed_now = installed.has_value();
    if (!installed) report.refusal = std::move(installed.error());
    co_return report;
}

// One install, waiting for the phone's question where it asks (adb::install_confirmed); adb's
// answer as it came (the refusal reader needs its letter case).
asio::awaitable<std::string> Launcher::install_once(const std::string& serial,
                                                    const std::string& apk,
                                                    adb::ConfirmingPhone confirm) {
    // Built in a variable first: g++ 12 frees a temporary passed into a coroutine twice.
    std::function<asio::awaitable<std::string>()> once = [&]() -> asio::awaitable<std::string> {
        auto answer = co_await runner_.adb_device(
            serial, adb::argv("install", adb::kUserOption, adb::kOwnerUser, "-r", "-d", apk),
            adb::kConfirmCallSecs);
        co_return answer ? *answer : std::string();
    };
    auto said = co_await adb::install_confirmed(runner_.runtime().clock(), confirm, once);
    // adb names the file in its failure line, which is no part of the phone's answer (a folder
    // called "success" must not make a refusal a success):
    //   adb: failed to install /opt/tavelle/launcher.apk: Failure [INSTALL_FAILED_...: ...]
    for (auto at = said.find(apk); !apk.empty() && at != std::string::npos; at = said.find(apk)) {
        said.erase(at, apk.size());
    }
    co_return said;
}

asio::awaitable<std::expected<void, std::string>> Launcher::install_with_repair(
    std::string serial, fs::path apk, adb::ConfirmingPhone confirm) {
    const std::string apk_text = utf8_lossy(apk.native());
    std::string said = co_await install_once(serial, apk_text, confirm);
    bool ok = contains(to_lower_ascii(said), "success");
    if (!ok) {
        const std::string lower = to_lower_ascii(said);
        if (contains(lower, "install_failed_update_incompatible") ||
            contains(lower, "signatures do not match") ||
            contains(lower, "install_failed_already_exists")) {
            // An older launcher signed differently: remove it (its data goes with it), then
            // install once more.
            auto removed =
                co_await runner_.adb_device(serial, adb::argv("uninstall", kPackage), 60);
            if (removed && contains(to_lower_ascii(*removed), "success")) {
                said = co_await install_once(serial, apk_text, confirm);
                ok = contains(to_lower_ascii(said), "success");
            }
        } else if (!adb::read_refusal(adb::RefusedCommand::Install, said)) {
            // A refusal of the phone's is not sent again: only its person's switch mends it.
            // Another failure says nothing of when the package manager will take the APK: a
            // plain wait before the second try.
            co_await pause(std::chrono::seconds(2));
            said = co_await install_once(serial, apk_text, confirm);
            ok = contains(to_lower_ascii(said), "success");
        }
    }
    if (!ok) co_return std::unexpected(to_lower_ascii(said));
    if (auto fingerprint = apk_fingerprint(apk); fingerprint && cache_file()) {
        remember_install(*cache_file(), serial, *fingerprint);
    }
    mark_verified(serial);
    {
        std::lock_guard lock(verified_mutex_);
        took_install_.insert(serial);
    }
    co_return std::expected<void, std::string>();
}

}  // namespace tavelle::launcher
