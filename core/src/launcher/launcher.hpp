#pragma once
// The Tavelle launcher as the wizard drives it: installing it from the APK beside the wizard,
// listing the phone's apps through its export, and pushing and reading its configuration. Every
// phone operation goes through the adb runner; every pause through the runtime clock.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adb/bridge.hpp"
#include "adb/install_confirm.hpp"
#include "adb/runner.hpp"
#include "launcher/export.hpp"
#include "lib/core_texts.hpp"
#include "lib/paths.hpp"
#include "runtime/clock.hpp"

namespace tavelle::launcher {

// The launcher APK in `folder`: the first ".apk" (any letter case) in directory order that is not
// the account helper's "orphan-helper.apk".
std::optional<std::filesystem::path> find_launcher_apk(const std::filesystem::path& folder);
// The first such APK in the layout's APK folders, in their order.
std::optional<std::filesystem::path> find_launcher_apk_in(const paths::Layout& layout);
// "<size>:<seconds>" of the file: size in bytes, modification time in whole seconds since 1970.
std::optional<std::string> apk_fingerprint(const std::filesystem::path& apk);

// "launcher_install_cache.json": serial → fingerprint of the APK last installed on that phone.
// A missing or malformed file reads as empty; the file is replaced whole and atomically.
std::map<std::string, std::string> read_install_cache(const std::filesystem::path& file);
void write_install_cache(const std::filesystem::path& file,
                         const std::map<std::string, std::string>& cache);
// Sets one phone's entry, holding "<file>.lock" for the read and the write.
void remember_install(const std::filesystem::path& file, const std::string& serial,
                      const std::string& fingerprint);
inline constexpr std::string_view kInstallCacheFile = paths::kInstallCacheFile;

// What a configuration push sends. Optional values are sent only when present, the device number
// only when not empty.
struct LauncherConfig {
    std::string serial;
    std::vector<std::string> allowed_packages;
    std::string student_name;
    std::optional<bool> keep_recents;
    std::optional<std::int32_t> release_notice_days;
    std::optional<std::int32_t> auto_release_days;
    std::optional<std::string> ui_mode;
    std::string device_number;
};

// The `am start` arguments of a push, every value quoted for the phone's shell.
std::vector<std::string> push_config_args(const LauncherConfig& config, std::string_view token);

// `am start` prints "Starting: Intent { act=com.quendar.launcher.PUSH_CONFIG
// cmp=com.quendar.launcher/.MainActivity (has extras) }" when the activity is reached, and
// "Error type 3" / "Error: Activity class {com.quendar.launcher/...} does not exist." (or an
// exception) when it is not, all with exit status 0.
bool activity_started(std::string_view am_start_output);

inline constexpr std::string_view kListingFailed = texts::kListingFailed;

class Launcher {
  public:
    // `layout` says where the launcher APK, config.json (the token) and the install cache are.
    Launcher(adb::AdbRunner& runner, adb::DeviceBridge& bridge, paths::Layout layout);

    // Installation.
    asio::awaitable<bool> ensure_launcher_installed(std::string serial);
    // The same, telling why the launcher is not on the phone when it is not.
    struct InstallReport {
        bool installed = false;
        // This call installed it.
        bool installed_now = false;
        // A launcher APK stands beside the wizard.
        bool apk_beside = false;
        // adb's last answer to an install that failed (lower case); empty when none failed.
        std::string refusal;
    };
    // `confirm`: the phone asks its person about each install, and where the wait is shown.
    asio::awaitable<InstallReport> install_report(std::string serial,
                                                  adb::ConfirmingPhone confirm = {});
    asio::awaitable<bool> is_installed(std::string serial);
    // The launcher was installed on this phone, or found there up to date, in this process.
    bool verified(std::string_view serial) const;
    // An install from this computer went through on this phone in this process: the phone takes
    // installs (a removed app can be put back).
    bool took_install(std::string_view serial) const;

    // The phone's apps through the launcher's export, or kListingFailed. The labels of a
    // successful listing are kept for `listed_labels`.
    asio::awaitable<std::expected<std::vector<AppEntry>, std::string>> list_apps(
        std::string serial);
    // The labels of the last listing of this phone in this process, by package: (package, label)
    // for each app that had a label of its own (one that is not merely the package name). Every
    // app, not only those selected: a run also names apps it removed and put back. Labels are
    // the phone's text, cut to kMaxKeptLabel bytes.
    std::vector<std::pair<std::string, std::string>> listed_labels(std::string_view serial) const;
    static constexpr std::size_t kMaxKeptLabel = 256;

    // Whether the phone is still set up: the launcher installed and its device owner (on every
    // Android version, read by adb::read_phone_owners). A phone that was reset has neither; a
    // phone that does not answer, or whose owners cannot be read, counts as having neither.
    struct SetupState {
        bool installed = false;
        bool device_owner = false;
    };
    asio::awaitable<SetupState> read_setup_state(std::string serial);

    // Configuration. The push answers whether `am start` reached the launcher's activity; what
    // the launcher made of the values is not read back.
    asio::awaitable<bool> push_launcher_config(LauncherConfig config);
    // The allowed packages the launcher holds; empty when they cannot be read.
    asio::awaitable<std::vector<std::string>> read_launcher_whitelist(std::string serial);
    // The same, nullopt when they cannot be read: an empty list is a list the launcher holds.
    asio::awaitable<std::optional<std::vector<std::string>>> read_exported_whitelist(
        std::string serial);
    // An editing visit's save: refused with kPhoneNotSetUp when the launcher is not installed or
    // not the device owner (nothing is sent then), and with kConfigNotDelivered when the push does
    // not reach the launcher.
    asio::awaitable<std::expected<void, std::string>> update_whitelist(
        std::string serial, std::vector<std::string> packages, std::string customer_name,
        std::string server_device_number);
    // The token shared with the launcher, read from config.json on every call.
    std::string token() const;

    // Waits, at most `bound`, until the launcher exports an allowed list equal to `allowed` (as
    // sets: it keeps the list, not its order), the sign that it has stored a push; the answer
    // says whether it did. The wait is noted in the record as `name`.
    asio::awaitable<bool> wait_config_stored(std::string serial, std::vector<std::string> allowed,
                                             Clock::duration bound,
                                             std::string_view name = "configStored");
    // How long a launcher restart waits at most for each of its signs: the fixed waits they
    // replace.
    struct RestartBounds {
        Clock::duration stopped;
        Clock::duration resumed;
    };
    // `am force-stop`, then `am start` of the main activity, so that the launcher starts with
    // its new configuration and rights: after the stop it waits (at most `bounds.stopped`) until
    // the launcher's activity in front before it is gone, after the start (at most
    // `bounds.resumed`) until a new one is in front (adb::read_resumed_activity).
    asio::awaitable<void> restart_launcher(std::string serial, RestartBounds bounds);

  private:
    asio::awaitable<void> pause(std::chrono::milliseconds d);
    // Removes the last export file at `quoted_path` and asks the launcher to write its list anew.
    asio::awaitable<void> request_export(const std::string& serial, const std::string& quoted_path);
    // True, or adb's last answer (lower case) to the failed install.
    asio::awaitable<std::expected<void, std::string>> install_with_repair(
        std::string serial, std::filesystem::path apk, adb::ConfirmingPhone confirm);
    asio::awaitable<std::string> install_once(const std::string& serial, const std::string& apk,
                                              adb::ConfirmingPhone confirm);
    std::optional<std::filesystem::path> cache_file() const;
    asio::awaitable<std::vector<AppEntry>> listing_attempt(const std::string& serial);

    adb::AdbRunner& runner_;
    adb::DeviceBridge& bridge_;
    paths::Layout layout_;
    // The phones (by serial) on which the launcher beside the wizard was installed or found up to
    // date in this process; for them, only its presence is checked from then on. Per phone: a
    // second phone in the same session still gets its install.
    mutable std::mutex verified_mutex_;
    std::set<std::string, std::less<>> verified_;
    // The phones on which an install of the launcher went through in this process.
    std::set<std::string, std::less<>> took_install_;
    void mark_verified(const std::string& serial);
    void remember_labels(const std::string& serial, const std::vector<AppEntry>& apps);

    // package -> label of the last listing of each phone (by serial), for the names a run keeps.
    // Few phones are listed in one process; the oldest phone's labels go past kLabelledPhones.
    static constexpr std::size_t kLabelledPhones = 16;
    mutable std::mutex labels_mutex_;
    std::vector<std::pair<std::string, std::map<std::string, std::string, std::less<>>>> labels_;
};

}  // namespace tavelle::launcher
