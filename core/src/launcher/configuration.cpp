// The launcher's configuration: pushed as string extras of a start of its main activity, and read
// back by asking it to export the configuration to a file. adb joins the words after `shell` with
// blanks and the phone's shell splits them again, so every value goes in as one quoted word.
#include <fmt/format.h>

#include "adb/owners.hpp"
#include "adb/quote.hpp"
#include "launcher/launcher.hpp"
#include "launcher/names.hpp"
#include "lib/text.hpp"

namespace tavelle::launcher {

namespace {

constexpr int kConfigPolls = 16;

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

asio::awaitable<std::optional<std::vector<std::string>>> Launcher::read_exported_whitelist(
    std::string serial) {
    const std::string path = adb::shell_quote(shared_files_path(kConfigExportFile));
    (void)co_await runner_.adb_shell(serial, fmt::format("rm -f {}", path), 15);
    (void)co_await runner_.adb_device(
        serial,
        adb::argv("shell", "am", "start", "-n", kExportActivity, "-a", kExportConfigAction,
                  "--es", kTokenExtra, adb::shell_quote(token())),
        15);
    for (int poll = 0; poll < kConfigPolls; ++poll) {
        co_await pause(std::chrono::milliseconds(500));
        auto answer =
            co_await runner_.adb_shell(serial, fmt::format("test -s {} && cat {}", path, path), 10);
        if (!answer || is_blank(*answer)) continue;
        auto allowed = parse_config_export(*answer);
        if (allowed) co_return std::move(*allowed);
    }
    co_return std::nullopt;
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
    bool delivered = co_await push_launcher_config(std::move(config));
    if (!delivered) co_return std::unexpected(std::string(texts::kConfigNotDelivered));
    // Give the launcher time to store the list, then restart it so it takes effect.
    co_await pause(std::chrono::seconds(2));
    (void)co_await runner_.adb_device(serial, adb::argv("shell", "am", "force-stop", kPackage), 15);
    co_await pause(std::chrono::milliseconds(1500));
    (void)co_await runner_.adb_device(serial, adb::argv("shell", "am", "start", "-n", kMainActivity),
                                      15);
    co_await pause(std::chrono::seconds(3));
    co_return std::expected<void, std::string>();
}

}  // namespace tavelle::launcher
