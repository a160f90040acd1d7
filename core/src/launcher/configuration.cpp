// The launcher's configuration: pushed as string extras of a start of its main activity, and read
// back by asking it to export the configuration to a file. adb joins the words after `shell` with
// blanks and the phone's shell splits them again, so every value goes in as one quoted word.
#include <fmt/format.h>

#include <functional>
#include <set>

#include "adb/owners.hpp"
#include "adb/quote.hpp"
#include "adb/resumed_activity.hpp"
#include "launcher/launcher.hpp"
#include "launcher/names.hpp"
#include "lib/phone_wait.hpp"
#include "lib/text.hpp"

namespace tavelle::launcher {

namespace {

constexpr int kConfigPolls = 16;
constexpr auto kConfigPoll = std::chrono::milliseconds(500);
// While the launcher exports a list other than the one pushed, it is asked to export again after
// this many reads of the file (about a second): a new request costs two commands.
constexpr int kReadsPerExportRequest = 4;
// An editing visit's save: the launcher stores the list within this, and comes back within
// these after its restart.
constexpr auto kEditStored = std::chrono::seconds(2);
constexpr Launcher::RestartBounds kEditRestart{std::chrono::milliseconds(1500),
                                               std::chrono::seconds(3)};

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += separator;
        joined += items[i];
    }
    return joined;
}

}  // namespace

std::vector<std::string> push_config_args(const LauncherConfig& config, std::string_view token) {
    auto args = adb::argv("shell", "am", "start", "-n", kMainActivity, "-a", kPushConfigAction);
    auto extra = [&args](std::string_view key, std::string_view value) {
        args.emplace_back("--es");
        args.emplace_back(key);
        args.push_back(adb::shell_quote(value));
    };
    extra(kTokenExtra, token);
    extra("allowed_packages", join(config.allowed_packages, ","));
    extra("student_name", config.student_name);
    extra("exam_type", "");
    if (config.keep_recents) extra("keep_recents", *config.keep_recents ? "true" : "false");
    if (config.release_notice_days) {
        extra("release_notice_days", std::to_string(*config.release_notice_days));
    }
    if (config.auto_release_days) {
        extra("auto_release_days", std::to_string(*config.auto_release_days));
    }
    if (config.ui_mode) extra("ui_mode", *config.ui_mode);
    if (!config.device_number.empty()) extra("device_number", config.device_number);
    return args;
}

bool activity_started(std::string_view am_start_output) {
    const auto text = to_lower_ascii(am_start_output);
    if (text.find("starting:") == std::string::npos) return false;
    return text.find("error") == std::string::npos && text.find("exception") == std::string::npos;
}

asio::awaitable<Launcher::SetupState> Launcher::read_setup_state(std::string serial) {
    SetupState state;
    state.installed = co_await is_installed(serial);
    auto owners = co_await adb::read_phone_owners(runner_, serial);
    state.device_owner = owners.device_owner_is(kPackage);
    co_return state;
}

asio::awaitable<bool> Launcher::push_launcher_config(LauncherConfig config) {
    (void)co_await runner_.adb_device(config.serial, adb::argv("shell", "am", "force-stop", kPackage),
                                      15);
    auto args = push_config_args(config, token());
    auto answer = co_await runner_.adb_device(config.serial, std::move(args), 15);
    co_return answer && activity_started(*answer);
}

// The export is {"allowedPackages":["com.whatsapp","com.android.chrome"]}. Until the launcher has
// written it, `cat` answers "cat: /sdcard/...: No such file or directory" on the same output, so
// the file is read only once `test -s` sees it; a read that does not parse is polled again.
asio::awaitable<std::vector<std::string>> Launcher::read_launcher_whitelist(std::string serial) {
    auto allowed = co_await read_exported_whitelist(std::move(serial));
    co_return allowed ? std::move(*allowed) : std::vector<std::string>{};
}

asio::awaitable<void> Launcher::request_export(const std::string& serial,
                                              const std::string& quoted_path) {
    (void)co_await runner_.adb_shell(serial, fmt::format("rm -f {}", quoted_path), 15);
    (void)co_await runner_.adb_device(
        serial,
        adb::argv("shell", "am", "start", "-n", kExportActivity, "-a", kExportConfigAction,
                  "--es", kTokenExtra, adb::shell_quote(token())),
        15);
}

asio::awaitable<std::optional<std::vector<std::string>>> Launcher::read_exported_whitelist(
    std::string serial) {
    const std::string path = adb::shell_quote(shared_files_path(kConfigExportFile));
    co_await request_export(serial, path);
    // The file is read at once and then every half second, sixteen times at most: the bound is
    // the eight seconds this wait always took when the launcher never wrote it.
    std::optional<std::vector<std::string>> allowed;
    std::function<asio::awaitable<bool>()> exported = [&]() -> asio::awaitable<bool> {
        auto answer =
            co_await runner_.adb_shell(serial, fmt::format("test -s {} && cat {}", path, path), 10);
        if (!answer || is_blank(*answer)) co_return false;
        allowed = parse_config_export(*answer);
        co_return allowed.has_value();
    };
    (void)co_await phone_wait::until(runner_.runtime().clock(), "configExported",
                                     kConfigPolls * kConfigPoll, std::move(exported),
                                     phone_wait::FirstRead::AtOnce, kConfigPoll);
    co_return allowed;
}

asio::awaitable<std::expected<void, std::string>> Launcher::update_whitelist(
    std::string serial, std::vector<std::string> packages, std::string customer_name,
    std::string server_device_number) {
    // A phone reset since it was set up has no launcher, or one that is not its device owner: a
    // list sent there would lock nothing, so nothing is sent and the operator is told.
    auto setup = co_await read_setup_state(serial);
    if (!setup.installed || !setup.device_owner) {
        co_return std::unexpected(std::string(texts::kPhoneNotSetUp));
    }
    LauncherConfig config{.serial = serial,
                          .allowed_packages = std::move(packages),
                          .student_name = std::move(customer_name),
                          .device_number = std::move(server_device_number)};
    auto allowed = config.allowed_packages;
    bool delivered = co_await push_launcher_config(std::move(config));
    if (!delivered) co_return std::unexpected(std::string(texts::kConfigNotDelivered));
    // Once the launcher has stored the list, restart it so it takes effect.
    (void)co_await wait_config_stored(serial, std::move(allowed), kEditStored);
    co_await restart_launcher(serial, kEditRestart);
    co_return std::expected<void, std::string>();
}

// The export's allowed list, as the launcher holds it: {"allowedPackages":["com.whatsapp"]}.
// Right after a push the launcher may still export the list it held before.
asio::awaitable<bool> Launcher::wait_config_stored(std::string serial,
                                                   std::vector<std::string> allowed,
                                                   Clock::duration bound, std::string_view name) {
    const std::set<std::string> wanted(allowed.begin(), allowed.end());
    const std::string path = adb::shell_quote(shared_files_path(kConfigExportFile));
    int reads_since_request = kReadsPerExportRequest;
    std::function<asio::awaitable<bool>()> stored = [&]() -> asio::awaitable<bool> {
        if (reads_since_request >= kReadsPerExportRequest) {
            co_await request_export(serial, path);
            reads_since_request = 0;
        }
        ++reads_since_request;
        auto answer =
            co_await runner_.adb_shell(serial, fmt::format("test -s {} && cat {}", path, path), 10);
        if (!answer || is_blank(*answer)) co_return false;
        auto exported = parse_config_export(*answer);
        if (!exported) co_return false;
        co_return std::set<std::string>(exported->begin(), exported->end()) == wanted;
    };
    auto waited = co_await phone_wait::until(runner_.runtime().clock(), name, bound,
                                             std::move(stored));
    co_return waited.met;
}

// After `am force-stop` the launcher's record leaves the dump; after `am start` a new record of
// it is the resumed one:
//   ResumedActivity: ActivityRecord{5f0c1a2 u0 com.quendar.launcher/.MainActivity t12}
asio::awaitable<void> Launcher::restart_launcher(std::string serial, RestartBounds bounds) {
    auto& clock = runner_.runtime().clock();
    const auto before = co_await adb::read_phone_resumed_activity(runner_, serial);
    const std::optional<std::string> old_record =
        before.is(kPackage) ? std::optional(before.record) : std::nullopt;
    auto is_old = [&](const adb::ResumedActivity& now) {
        return now.is(kPackage) && old_record && now.record == *old_record;
    };

    (void)co_await runner_.adb_device(serial, adb::argv("shell", "am", "force-stop", kPackage), 15);
    std::function<asio::awaitable<bool>()> stopped = [&]() -> asio::awaitable<bool> {
        auto now = co_await adb::read_phone_resumed_activity(runner_, serial);
        co_return now.known() && !is_old(now);
    };
    (void)co_await phone_wait::until(clock, "launcherStopped", bounds.stopped, std::move(stopped));

    (void)co_await runner_.adb_device(serial, adb::argv("shell", "am", "start", "-n", kMainActivity),
                                      15);
    std::function<asio::awaitable<bool>()> resumed = [&]() -> asio::awaitable<bool> {
        auto now = co_await adb::read_phone_resumed_activity(runner_, serial);
        co_return now.is(kPackage) && !is_old(now);
    };
    (void)co_await phone_wait::until(clock, "launcherResumed", bounds.resumed, std::move(resumed));
}

}  // namespace tavelle::launcher
