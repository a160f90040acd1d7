// The on-phone backup. The phone's shell does the copying and checks the sizes itself, and only a
// line "BACKUP_OK size=<digits>" in its answer counts: `cp` into a full /data/local/tmp writes half
// a file and still leaves a file behind.
#include "accounts/backup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "accounts/diagnostics.hpp"
#include "adb/owner_user.hpp"
#include "adb/quote.hpp"
#include "launcher/names.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"

namespace tavelle::accounts {

using adb::argv;
using adb::shell_quote;

namespace {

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

// The phone's answer holds `marker` as a whole line of its own (blanks and a CR around it aside):
// a file or folder named after a marker, echoed by a failing command, must not count.
bool has_line(std::string_view answer, std::string_view marker) {
    for (auto line : split_lines(answer)) {
        if (trim(line) == marker) return true;
    }
    return false;
}

// "BACKUP_OK size=<digits>" as a whole line.
bool has_backup_ok_line(std::string_view answer) {
    constexpr std::string_view kPrefix = "BACKUP_OK size=";
    for (auto raw : split_lines(answer)) {
        auto line = trim(raw);
        if (line.starts_with(kPrefix) && line.size() > kPrefix.size() &&
            std::all_of(line.begin() + kPrefix.size(), line.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view kNamesOk = "NAMES_OK";
// The longest line one piece of the names file takes: adb without the shell protocol (older
// phones, many Wi-Fi links) refuses a command of more than 4 KiB. One escaped name of
// kMaxNameBytes (at most three bytes a byte) always fits.
constexpr std::size_t kMaxNamesLine = 4000;
// The most the read of a names file may answer: kMaxNames escaped names and room to spare (a file
// of the earlier format is smaller still).
constexpr std::size_t kMaxNamesAnswer = std::size_t{4} << 20;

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

asio::awaitable<std::vector<std::string>> backup_apk(adb::AdbRunner& runner, std::string serial,
                                                     std::string package) {
    if (!is_package_name(package)) co_return std::vector<std::string>();

    auto listed = co_await runner.adb_shell(
        serial, fmt::format("pm path {} {}", adb::kForOwner, shell_quote(package)), 15);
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
            copied = answer && has_backup_ok_line(*answer);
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

asio::awaitable<bool> write_account_names(adb::AdbRunner& runner, std::string serial,
                                          std::string package, std::vector<std::string> names) {
    if (!is_package_name(package)) co_return false;
    auto record = make_name_record(names);
    if (record.left_out > 0) {
        diagnostic(fmt::format("[backup_apk] {}: {} hesap adı yazıldı, {} hesap adı sığmadığı için "
                               "dosyaya yazılmadı.\n",
                               package, record.names.size(), record.left_out));
        run_log::note("accountNamesLeftOut", {{"package", package},
                                              {"written", record.names.size()},
                                              {"leftOut", record.left_out}});
    }
    // The file grows beside the old one, in pieces, and takes its place once it is whole:
    //   printf '%s\n' '' 'tavelle-names 2' 'name a' ... > 'FILE.part' && echo NAMES_OK
    //   printf '%s\n' 'name b' ... >> 'FILE.part' && mv -f 'FILE.part' 'FILE' && echo NAMES_OK
    const auto file = shell_quote(account_names_file(package));
    const auto part = shell_quote(account_names_file(package) + ".part");
    const auto finish = fmt::format(" && mv -f {} {}", part, file);
    const auto ok = " && echo " + std::string(kNamesOk);
    std::vector<std::string> pieces;
    std::string words;
    auto piece = [&](bool last) {
        return fmt::format("printf '%s\\n'{} {} {}{}{}", words, pieces.empty() ? ">" : ">>", part,
                           last ? finish : "", ok);
    };
    for (const auto& line : record.lines) {
        auto word = " " + shell_quote(line);
        words += word;
        if (words.size() > word.size() && piece(true).size() > kMaxNamesLine) {
            words.resize(words.size() - word.size());
            pieces.push_back(piece(false));
            words = word;
        }
    }
    pieces.push_back(piece(true));
    for (const auto& line : pieces) {
        auto answer = co_await runner.adb_shell(serial, line, 30);
        if (!answer || !has_line(*answer, kNamesOk)) {
            diagnostic(fmt::format("[backup_apk] {}: hesap adları yedek klasörüne yazılamadı: {}\n",
                                   package, answer_form(answer)));
            (void)co_await runner.adb_shell(serial, "rm -f " + part, 30);
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<std::vector<std::string>> read_account_names(adb::AdbRunner& runner,
                                                             std::string serial,
                                                             std::string package) {
    if (!is_package_name(package)) co_return std::vector<std::string>();
    // The file between two marker lines, so that a missing file or adb's own complaint can never
    // be taken for a name; the blank echo ends a last line that has no line break.
    auto file = shell_quote(account_names_file(package));
    auto answer = co_await runner.adb_shell(
        std::move(serial),
        fmt::format("if [ -f {0} ]; then echo {1}; cat {0}; echo; echo {2}; fi", file,
                    kNamesBegin, kNamesEnd),
        30, kMaxNamesAnswer);
    // No answer at all: the folder has no names file (a kept app's copy has none).
    if (!answer || is_blank(*answer)) co_return std::vector<std::string>();
    auto names = parse_account_names(*answer);
    if (!names) {
        diagnostic(fmt::format("[restore] {}: hesap adları dosyası okunamadı: {}\n", package,
                               quoted_form(*answer)));
        co_return std::vector<std::string>();
    }
    co_return std::move(*names);
}

}  // namespace tavelle::accounts
