// The phone's apps, as the launcher sees them: the wizard asks the launcher to export its app list
// to a JSON file, waits for the file, fetches it and reads it strictly. The launcher writes either
// to its shared-storage files folder or, on phones where it may not, to its private files/ folder,
// which only `run-as` reaches.
#include <fmt/format.h>

#include <algorithm>

#include "adb/quote.hpp"
#include "launcher/launcher.hpp"
#include "launcher/names.hpp"
#include "lib/text.hpp"

namespace tavelle::launcher {

namespace {

constexpr int kAttempts = 6;
constexpr int kFilePolls = 24;

enum class ExportPlace { Shared, Private };

bool says_ok(const adb::AdbResult& answer) {
    return answer && answer->find("OK") != std::string::npos;
}

}  // namespace

asio::awaitable<std::expected<std::vector<AppEntry>, std::string>> Launcher::list_apps(
    std::string serial) {
    bool online = co_await bridge_.is_device_online(serial);
    if (!online) (void)co_await bridge_.confirm_online(serial);

    std::vector<AppEntry> apps;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        apps = co_await listing_attempt(serial);
        if (!apps.empty()) break;
        // An attempt that brought no list (the export never came, or did not parse) leaves
        // nothing to read that says when the next will do better: a plain wait between them.
        if (attempt + 1 < kAttempts) co_await pause(std::chrono::seconds(2));
    }
    if (apps.empty()) co_return std::unexpected(std::string(kListingFailed));
    finish_app_list(apps);
    remember_labels(serial, apps);
    co_return apps;
}

namespace {

// At most `max` bytes of valid UTF-8 text, cut before a character that would not fit whole.
std::string cut_utf8(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

void Launcher::remember_labels(const std::string& serial, const std::vector<AppEntry>& apps) {
    std::map<std::string, std::string, std::less<>> labels;
    for (const auto& app : apps) {
        // An app without a label of its own is listed under its package name.
        if (app.name.empty() || app.name == app.pkg) continue;
        labels.insert_or_assign(app.pkg, cut_utf8(utf8_lossy(app.name), kMaxKeptLabel));
    }
    std::lock_guard lock(labels_mutex_);
    std::erase_if(labels_, [&](const auto& phone) { return phone.first == serial; });
    if (labels_.size() >= kLabelledPhones) labels_.erase(labels_.begin());
    labels_.emplace_back(serial, std::move(labels));
}

std::vector<std::pair<std::string, std::string>> Launcher::listed_labels(
    std::string_view serial) const {
    std::lock_guard lock(labels_mutex_);
    auto phone = std::find_if(labels_.begin(), labels_.end(),
                              [&](const auto& p) { return p.first == serial; });
    if (phone == labels_.end()) return {};
    return {phone->second.begin(), phone->second.end()};
}

asio::awaitable<std::vector<AppEntry>> Launcher::listing_attempt(const std::string& serial) {
    bool installed = co_await ensure_launcher_installed(serial);
    if (!installed) co_return std::vector<AppEntry>{};

    const std::string shared_path = adb::shell_quote(shared_files_path(kAppsExportFile));
    const std::string package = adb::shell_quote(kPackage);
    const std::string private_path =
        adb::shell_quote(fmt::format("files/{}", kAppsExportFile));

    // An export left from an earlier call must not be taken for this one.
    (void)co_await runner_.adb_shell(serial, fmt::format("rm -f {}", shared_path), 15);
    (void)co_await runner_.adb_shell(
        serial, fmt::format("run-as {} rm -f {}", package, private_path), 15);

    (void)co_await runner_.adb_device(
        serial,
        adb::argv("shell", "am", "start", "-n", kExportActivity, "-a", kExportAppsAction, "--es",
                  kTokenExtra, adb::shell_quote(token())),
        15);

    // The launcher writes the file a moment later; `test -s` is true once it has content.
    std::optional<ExportPlace> place;
    for (int poll = 0; poll < kFilePolls && !place; ++poll) {
        co_await pause(std::chrono::milliseconds(500));
        auto shared = co_await runner_.adb_shell(
            serial, fmt::format("test -s {} && echo OK", shared_path), 10);
        if (says_ok(shared)) {
            place = ExportPlace::Shared;
            break;
        }
        auto in_private = co_await runner_.adb_shell(
            serial, fmt::format("run-as {} test -s {} && echo OK", package, private_path), 10);
        if (says_ok(in_private)) place = ExportPlace::Private;
    }
    if (!place) co_return std::vector<AppEntry>{};

    std::string text;
    if (place == ExportPlace::Shared) {
        auto pulled = co_await runner_.pull_text(serial, shared_files_path(kAppsExportFile));
        if (pulled) text = std::move(*pulled);
    }
    if (is_blank(text)) {
        // Only in the private folder, or the pull failed or brought back nothing: read it
        // through run-as in this same attempt.
        auto read = co_await runner_.adb_shell(
            serial, fmt::format("run-as {} cat {}", package, private_path), 60);
        text = read ? std::move(*read) : std::string();
    }
    if (is_blank(text)) co_return std::vector<AppEntry>{};
    auto parsed = parse_app_export(text);
    if (!parsed) co_return std::vector<AppEntry>{};
    co_return std::move(*parsed);
}

}  // namespace tavelle::launcher
