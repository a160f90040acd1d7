// The on-phone backup. The phone's shell does the copying and checks the sizes itself, and only
// "BACKUP_OK" in its answer counts: `cp` into a full /data/local/tmp writes half a file and still
// leaves a file behind.
#include "accounts/backup.hpp"

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "accounts/diagnostics.hpp"
#include "adb/quote.hpp"
#include "launcher/names.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"

namespace tavelle::accounts {

using adb::argv;
using adb::shell_quote;

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr int kCopyAttempts = 3;
// A copy that failed is tried again after this pause (the phone may be busy writing).
constexpr auto kCopyRetryPause = std::chrono::seconds(2);

// One file copied and its size compared on the phone:
//   cp 'SRC' 'DST' && a=$(stat -c %s 'SRC') && b=$(stat -c %s 'DST') && [ "$a" = "$b" ]
//     && echo BACKUP_OK size=$b
std::string copy_line(std::string_view source, std::string_view target) {
    auto src = shell_quote(source);
    auto dst = shell_quote(target);
    return fmt::format(
        "cp {0} {1} && a=$(stat -c %s {0}) && b=$(stat -c %s {1}) && [ \"$a\" = \"$b\" ] && "
        "echo BACKUP_OK size=$b",
        src, dst);
}

std::string answer_form(const adb::AdbResult& answer) {
    return answer ? "Ok(" + quoted_form(*answer) + ")" : "Err(" + quoted_form(answer.error()) + ")";
}

// Paths whose file names could not make one complete backup folder: a name that is empty, "." or
// "..", or two files with the same name (the second copy would overwrite the first).
bool file_names_usable(const std::vector<std::string>& apk_paths) {
    std::set<std::string_view> seen;
    for (const auto& path : apk_paths) {
        auto name = apk_file_name(path);
        if (name.empty() || name == "." || name == "..") return false;
        if (!seen.insert(name).second) return false;
    }
    return true;
}

}  // namespace

bool is_package_name(std::string_view name) {
    int segments = 0;
    std::size_t start = 0;
    while (true) {
        auto end = name.find('.', start);
        auto segment = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || !is_ascii_letter(segment.front())) return false;
        for (char c : segment) {
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
        }
        ++segments;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments >= 2;
}

std::string backup_folder(std::string_view package) {
    return fmt::format("{}/{}", launcher::kBackupRoot, package);
}

std::vector<std::string> parse_apk_paths(std::string_view output) {
    return package_lines(output);
}

std::string_view apk_file_name(std::string_view apk_path) {
    auto slash = apk_path.rfind('/');
    return slash == std::string_view::npos ? apk_path : apk_path.substr(slash + 1);
}

asio::awaitable<std::vector<std::string>> backup_apk(adb::AdbRunner& runner, std::string serial,
                                                     std::string package) {
    if (!is_package_name(package)) co_return std::vector<std::string>();

    auto listed = co_await runner.adb_device(serial, argv("shell", "pm", "path", package), 15);
    std::string output = listed ? *listed : std::string();
    auto apk_paths = parse_apk_paths(output);
    if (apk_paths.empty() || !file_names_usable(apk_paths)) {
        diagnostic(fmt::format("[backup_apk] {}: `pm path` boş/anlaşılamayan çıktı verdi: {}\n",
                               package, quoted_form(output)));
        co_return std::vector<std::string>();
    }
    diagnostic(fmt::format("[backup_apk] {}: {} split APK bulundu: {}\n", package, apk_paths.size(),
                           bracketed_form(apk_paths)));

    // Any earlier backup of the package goes first, so the folder holds this backup only.
    auto folder = backup_folder(package);
    auto quoted_folder = shell_quote(folder);
    (void)co_await runner.adb_shell(serial,
                                    fmt::format("rm -rf {0} && mkdir -p {0}", quoted_folder), 30);

    auto& clock = runner.runtime().clock();
    std::vector<std::string> copies;
    for (const auto& apk_path : apk_paths) {
        auto file_name = apk_file_name(apk_path);
        auto target = fmt::format("{}/{}", folder, file_name);
        bool copied = false;
        for (int attempt = 1; attempt <= kCopyAttempts && !copied; ++attempt) {
            auto answer = co_await runner.adb_shell(serial, copy_line(apk_path, target), 300);
            copied = answer && answer->find("BACKUP_OK") != std::string::npos;
            diagnostic(fmt::format("[backup_apk] {}: cihaz-içi kopya denemesi {} ({}) -> {}\n",
                                   package, attempt, file_name, answer_form(answer)));
            if (!copied && attempt < kCopyAttempts) co_await clock.sleep(kCopyRetryPause);
        }
        if (!copied) {
            // The app must not be removed without its files: the caller leaves it on the phone.
            diagnostic(fmt::format(
                "[backup_apk] {}: cihaz-içi kopya 3 denemede de başarısız, yedek TAMAMEN İPTAL - "
                "bu uygulama silinmeyecek, hesabı elle kaldırılmalı.\n",
                package));
            (void)co_await runner.adb_shell(serial, "rm -rf " + quoted_folder, 30);
            co_return std::vector<std::string>();
        }
        copies.push_back(std::move(target));
    }
    diagnostic(fmt::format("[backup_apk] {}: cihaz-içi yedekleme başarılı, {} dosya.\n", package,
                           copies.size()));
    run_log::note("appBackedUp", {{"package", package}, {"from", apk_paths}, {"files", copies}});
    co_return copies;
}

asio::awaitable<bool> remove_backup(adb::AdbRunner& runner, std::string serial,
                                    std::string package) {
    if (!is_package_name(package)) co_return false;
    (void)co_await runner.adb_shell(std::move(serial),
                                    "rm -rf " + shell_quote(backup_folder(package)), 30);
    co_return true;
}

asio::awaitable<void> remove_all_backups(adb::AdbRunner& runner, std::string serial) {
    (void)co_await runner.adb_shell(std::move(serial),
                                    "rm -rf " + shell_quote(launcher::kBackupRoot), 30);
}

}  // namespace tavelle::accounts
