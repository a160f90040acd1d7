#include "restore/restore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "accounts/backup.hpp"
#include "accounts/diagnostics.hpp"
#include "accounts/scan_parse.hpp"
#include "adb/install_confirm.hpp"
#include "adb/owner_user.hpp"
#include "adb/refusals.hpp"
#include "adb/quote.hpp"
#include "launcher/names.hpp"
#include "lib/run_events.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"

namespace tavelle::restore {

using accounts::diagnostic;
using accounts::quoted_form;
using adb::shell_quote;
using namespace std::chrono_literals;

namespace {

// Every attempt, and every file of an attempt, first gives a phone that dropped off this long to
// come back.
constexpr std::uint64_t kDeviceWaitSecs = 120;
// Between two rounds of `wait_for_device`'s presence check.
constexpr auto kDevicePoll = 2s;
// After a failed attempt, before the next one.
constexpr auto kAttemptPause = 2s;
// Row 0 ("preparing the list") stays visible for a moment.
constexpr auto kPreparePause = 200ms;
// `pm install-commit` may wait for the phone's question as long as an install does.
constexpr std::uint64_t kCommitSecs = std::max<std::uint64_t>(180, adb::kConfirmCallSecs);

// Ignores case and matches anywhere in the text. Callers turn a failed adb call into empty output,
// which therefore counts as no success.
bool says_success(std::string_view output) {
    return to_lower_ascii(output).find("success") != std::string::npos;
}

void emit_step(const Events& events, int index, std::string_view status,
               std::optional<std::pair<std::size_t, std::size_t>> progress = std::nullopt,
               std::string_view message = {}) {
    nlohmann::ordered_json payload;
    payload[run_events::restore_step::kIndex] = index;
    payload[run_events::restore_step::kStatus] = status;
    if (progress) {
        payload[run_events::restore_step::kDone] = progress->first;
        payload[run_events::restore_step::kTotal] = progress->second;
    }
    if (!message.empty()) payload[run_events::restore_step::kMessage] = message;
    events.emit(run_events::restore_step::kName, payload);
}

struct Attempt {
    bool committed = false;
    bool verified = false;
    // What the commit answered, when one was sent.
    std::string commit_output;
};

// One install session for `package` from `files` (already on the phone).
asio::awaitable<Attempt> install_session_restore(adb::AdbRunner& runner,
                                                 adb::DeviceBridge& bridge,
                                                 const std::string& serial,
                                                 const std::string& package,
                                                 const std::vector<std::string>& files) {
    Attempt attempt;
    bool present = co_await wait_for_device(bridge, runner, serial, kDeviceWaitSecs);
    if (present) {
        auto created = co_await runner.adb_shell(
            serial, fmt::format("pm install-create {} -r -g", adb::kForOwner), 60);
        std::string create_output = created ? *created : std::string();
        auto session = parse_session_id(create_output);
        if (!session) {
            diagnostic(fmt::format("[restore] install-create beklenmeyen çıktı: {}\n",
                                   quoted_form(create_output)));
        } else {
            const std::string quoted_session = shell_quote(*session);
            bool written = true;
            for (std::size_t i = 0; i < files.size(); ++i) {
                bool here = co_await wait_for_device(bridge, runner, serial, kDeviceWaitSecs);
                if (!here) {
                    (void)co_await runner.adb_shell(
                        serial, "pm install-abandon " + quoted_session, 30);
                    written = false;
                    break;
                }
                auto write = co_await runner.adb_shell(
                    serial,
                    fmt::format("pm install-write {} split{} {}", quoted_session, i,
                                shell_quote(files[i])),
                    600);
                std::string write_output = write ? *write : std::string();
                if (!says_success(write_output)) {
                    diagnostic(fmt::format("[restore] install-write {} başarısız: {}\n", files[i],
                                           quoted_form(write_output)));
                    (void)co_await runner.adb_shell(
                        serial, "pm install-abandon " + quoted_session, 30);
                    written = false;
                    break;
                }
            }
            if (written) {
                // A phone that is away now leaves the session open: nothing was committed.
                bool ready = co_await wait_for_device(bridge, runner, serial, kDeviceWaitSecs);
                if (ready) {
                    // The commit is what a phone that asks holds until its person answers.
                    auto commit = co_await runner.adb_shell(
                        serial, "pm install-commit " + quoted_session, kCommitSecs);
                    std::string commit_output = commit ? *commit : std::string();
                    attempt.committed = says_success(commit_output);
                    if (!attempt.committed) {
                        diagnostic(fmt::format("[restore] install-commit başarısız: {}\n",
                                               quoted_form(commit_output)));
                    }
                    attempt.commit_output = std::move(commit_output);
                }
            }
        }
    }
    if (attempt.committed) {
        // "Success" from the commit is not enough: the package manager must list the app.
        auto path = co_await runner.adb_shell(
            serial, fmt::format("pm path {} {}", adb::kForOwner, shell_quote(package)), 15);
        attempt.verified = path && path->find("package:") != std::string::npos;
    }
    co_return attempt;
}

}  // namespace

asio::awaitable<bool> wait_for_device(adb::DeviceBridge& bridge, adb::AdbRunner& runner,
                                      std::string serial, std::uint64_t timeout_secs) {
    auto& clock = runner.runtime().clock();
    // The deadline is measured on the runtime's clock, the same one the pause below sleeps on.
    const auto deadline = clock.now() + std::chrono::seconds(timeout_secs);
    for (;;) {
        bool online = co_await bridge.is_device_online(serial);
        if (online) co_return true;
        // Tested after the presence check, so even a timeout of 0 checks once, and a phone that
        // returns during the last pause is still found. The calls and the pause can carry the wait
        // somewhat past the deadline.
        if (clock.now() >= deadline) {
            diagnostic(
                fmt::format("[restore] telefon {}sn içinde ADB'ye geri gelmedi.\n", timeout_secs));
            co_return false;
        }
        (void)co_await bridge.confirm_online(serial);
        // The result of the call above is ignored; only the check at the top of the loop decides.
        co_await clock.sleep(kDevicePoll);
    }
}

asio::awaitable<RestoreResult> restore_backups(adb::AdbRunner& runner, adb::DeviceBridge& bridge,
                                               const Events& events, std::string serial,
                                               accounts::CleanupState& state) {
    auto& clock = runner.runtime().clock();
    auto work = std::exchange(state.backups, {});
    const std::size_t total = work.size();
    std::size_t done = 0;
    RestoreResult result;

    emit_step(events, 0, run_events::row_status::kRunning);
    co_await clock.sleep(kPreparePause);
    emit_step(events, 0, run_events::row_status::kDone);
    emit_step(events, 1, run_events::row_status::kRunning);
    emit_step(events, 1, run_events::row_status::kRunning, std::pair{done, total});

    const auto confirm = state.confirming(events);
    for (const auto& [package, entry] : work) {
        diagnostic(fmt::format("[restore] {}: {} dosya cihaz içinden kuruluyor: {}\n", package,
                               entry.apk_paths.size(), accounts::bracketed_form(entry.apk_paths)));
        bool confirmed = false;
        for (int k = 1; k <= kAttemptsPerApp; ++k) {
            Attempt attempt;
            // Built in a variable first: g++ 12 frees a temporary passed into a coroutine twice.
            std::function<asio::awaitable<std::string>()> once =
                [&]() -> asio::awaitable<std::string> {
                attempt = co_await install_session_restore(runner, bridge, serial, package,
                                                           entry.apk_paths);
                co_return attempt.commit_output;
            };
            (void)co_await adb::install_confirmed(clock, confirm, once);
            diagnostic(fmt::format("[restore] {}: deneme {}/6 -> committed={}, dogrulandi={}\n",
                                   package, k, attempt.committed, attempt.verified));
            if (!attempt.committed) {
                if (auto refused = adb::read_install_refusal(confirm, attempt.commit_output)) {
                    result.refusal = accounts::RunRefusal{*refused, adb::RefusedCommand::Install,
                                                          package};
                    break;
                }
            }
            if (attempt.verified) {
                confirmed = true;
                state.installs_accepted = true;
                if (!entry.accounts.empty()) result.notes.push_back({package, entry.accounts});
                break;
            }
            if (k < kAttemptsPerApp) {
                (void)co_await wait_for_device(bridge, runner, serial, kDeviceWaitSecs);
                co_await clock.sleep(kAttemptPause);
            }
        }
        if (result.refusal) {
            // What is left comes back after the phone check, from the same copies.
            for (auto it = work.find(package); it != work.end(); ++it) {
                state.backups.insert_or_assign(it->first, it->second);
            }
            diagnostic(fmt::format("[restore] {}: kurulum telefon tarafından reddedildi ({}); "
                                   "yedekler telefonda kalıyor.\n",
                                   package, adb::refusal_code_name(result.refusal->refusal)));
            run_log::note("appRestored", {{"package", package}, {"verified", false},
                                          {"refusal", adb::refusal_code_name(result.refusal->refusal)}});
            emit_step(events, 1, run_events::row_status::kError, std::nullopt,
                      adb::refusal_sentence(result.refusal->refusal, state.maker));
            co_return result;
        }
        if (!confirmed) {
            diagnostic(fmt::format(
                "[restore] {}: 6 denemeden sonra da kurulum DOĞRULANAMADI (yedek dosyalar "
                "silinmeyecek).\n",
                package));
            result.unconfirmed.push_back(package);
        }
        run_log::note("appRestored", {{"package", package}, {"verified", confirmed}, {"accounts", entry.accounts}});
        ++done;
        emit_step(events, 1, run_events::row_status::kRunning, std::pair{done, total});
    }

    if (result.unconfirmed.empty()) {
        // A folder that holds account names stays until the notes have been shown.
        for (const auto& [package, entry] : work) {
            if (!entry.accounts.empty()) state.notes_on_phone.insert_or_assign(package, entry.accounts);
        }
        std::vector<std::string> restored;
        for (const auto& [package, entry] : work) restored.push_back(package);
        // Only folders of apps the phone lists now go; nothing goes when it cannot say.
        auto installed = co_await installed_packages(runner, serial);
        if (installed) co_await remove_run_backups(runner, serial, state, *installed, restored);
        emit_step(events, 1, run_events::row_status::kDone);
    } else {
        // Every copy stays on the phone: an app that did not come back can only come back from it.
        emit_step(events, 1, run_events::row_status::kError);
    }
    emit_step(events, 2, run_events::row_status::kDone);
    emit_step(events, 3, run_events::row_status::kDone);
    co_return result;
}

asio::awaitable<std::optional<std::set<std::string>>> installed_packages(adb::AdbRunner& runner,
                                                                         std::string serial) {
    //   package:com.android.settings
    //   package:com.whatsapp
    auto listed = co_await runner.adb_device(
        std::move(serial),
        adb::argv("shell", "pm", "list", "packages", adb::kUserOption, adb::kOwnerUser), 30);
    if (!listed) co_return std::nullopt;
    auto installed = accounts::parse_package_list(*listed);
    if (installed.empty()) co_return std::nullopt;
    co_return installed;
}

asio::awaitable<void> remove_run_backups(adb::AdbRunner& runner, std::string serial,
                                         accounts::CleanupState& state,
                                         std::set<std::string> installed,
                                         const std::vector<std::string>& extra) {
    std::set<std::string> packages(state.backed_up_packages.begin(),
                                   state.backed_up_packages.end());
    packages.insert(extra.begin(), extra.end());
    for (const auto& [package, names] : state.notes_on_phone) packages.erase(package);
    // remove_backup refuses anything that is not a package name, so no path outside one
    // package's folder is ever removed.
    for (const auto& package : packages) {
        if (!installed.contains(package)) continue;
        (void)co_await accounts::remove_backup(runner, serial, package);
        state.backed_up_packages.erase(package);
        state.confirmed_installed.erase(package);
    }
}

namespace {

// A package list read at the end is asked for this often, this far apart, before the run gives
// up on it.
constexpr int kFinalListReads = 3;
constexpr auto kFinalListPause = 800ms;

// Every package whose backup folder this run knows of, in name order.
std::set<std::string> known_folders(const accounts::CleanupState& state) {
    std::set<std::string> packages(state.backed_up_packages.begin(),
                                   state.backed_up_packages.end());
    for (const auto& [package, names] : state.notes_on_phone) packages.insert(package);
    return packages;
}

}  // namespace

asio::awaitable<std::vector<std::string>> confirm_apps_back(
    adb::AdbRunner& runner, std::string serial, accounts::CleanupState& state,
    const std::vector<std::string>& given_up) {
    auto& clock = runner.runtime().clock();
    std::vector<std::string> missing(given_up.begin(), given_up.end());
    const auto known = known_folders(state);
    std::set<std::string> to_confirm;
    for (const auto& package : known) {
        if (std::find(given_up.begin(), given_up.end(), package) == given_up.end()) {
            to_confirm.insert(package);
        }
    }
    if (to_confirm.empty()) co_return missing;

    std::optional<std::set<std::string>> installed;
    for (int read = 0; read < kFinalListReads && !installed; ++read) {
        if (read > 0) co_await clock.sleep(kFinalListPause);
        installed = co_await installed_packages(runner, serial);
    }
    if (!installed) {
        diagnostic(
            "[restore] paket listesi okunamadı; yedek klasörlerinin hiçbiri silinmeyecek.\n");
    }
    for (const auto& package : to_confirm) {
        if (installed && installed->contains(package)) {
            state.confirmed_installed.insert(package);
            continue;
        }
        diagnostic(fmt::format(
            "[restore] {}: telefonda kurulu görünmüyor; yedeği telefonda kalıyor, eksik "
            "olarak bildiriliyor.\n",
            package));
        missing.push_back(package);
    }
    co_return missing;
}

asio::awaitable<void> remove_confirmed_backups(adb::AdbRunner& runner, std::string serial,
                                               accounts::CleanupState& state) {
    // rm -rf '/data/local/tmp/tavelle_backup/com.a' '/data/local/tmp/tavelle_backup/com.b'
    std::vector<std::string> packages;
    std::string line = "rm -rf";
    for (const auto& package : state.confirmed_installed) {
        // Only package names make folder paths: nothing outside one package's folder is named.
        if (!accounts::is_package_name(package)) continue;
        line += " " + shell_quote(accounts::backup_folder(package));
        packages.push_back(package);
    }
    if (packages.empty()) co_return;
    (void)co_await runner.adb_shell(std::move(serial), line, kFinalRemovalSecs);
    for (const auto& package : packages) {
        state.backed_up_packages.erase(package);
        state.notes_on_phone.erase(package);
    }
    state.confirmed_installed.clear();
}

asio::awaitable<std::vector<std::string>> pick_up_earlier_backups(adb::AdbRunner& runner,
                                                                  std::string serial,
                                                                  accounts::CleanupState& state) {
    std::vector<std::string> picked;
    auto listing = co_await runner.adb_shell(
        serial,
        fmt::format("ls -1 -d {}/*/*.apk 2>/dev/null", shell_quote(launcher::kBackupRoot)), 30);
    if (!listing) co_return picked;
    auto found = parse_backup_listing(*listing);
    if (found.empty()) co_return picked;

    // Without a readable package list nothing can be told apart: better pick up nothing than
    // reinstall over an app that is there.
    auto read = co_await installed_packages(runner, serial);
    if (!read) co_return picked;
    const auto& installed = *read;

    for (auto& [package, paths] : found) {
        if (installed.contains(package)) {
            // Back on the phone, but the run that restored it ended before it showed the
            // re-login note: this run shows it.
            auto names = co_await accounts::read_account_names(runner, serial, package);
            if (!names.empty()) state.notes_on_phone.insert_or_assign(package, std::move(names));
            continue;
        }
        if (state.backups.contains(package)) continue;
        auto names = co_await accounts::read_account_names(runner, serial, package);
        state.backups[package] = accounts::BackupEntry{std::move(paths), std::move(names)};
        state.backed_up_packages.insert(package);
        picked.push_back(package);
    }
    co_return picked;
}

}  // namespace tavelle::restore
