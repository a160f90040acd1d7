// The one-app chain and the slot-held command. Every command's answer is adb's output text.
#include "icons/app_chain.hpp"

#include <string_view>
#include <vector>

#include "icons/icon_lines.hpp"
#include "icons/icon_readers.hpp"
#include "lib/text.hpp"

namespace tavelle::icons {

namespace {

asio::awaitable<std::vector<std::string>> list_candidates(adb::AdbRunner& runner, Semaphore* slots,
                                                          std::string serial, std::string apk,
                                                          std::string_view filter,
                                                          std::function<void()> started = {}) {
    // The chain's first command (`pm path` or the package list) came before: it goes ahead.
    auto listing = co_await icon_command(runner, slots, serial, candidates_line(apk, filter), 20,
                                         started, Turn::Ahead);
    if (!listing) co_return std::vector<std::string>{};
    co_return parse_candidates(*listing);
}

}  // namespace

asio::awaitable<adb::AdbResult> icon_command(adb::AdbRunner& runner, Semaphore* slots,
                                             const std::string& serial, const std::string& line,
                                             std::uint64_t timeout,
                                             const std::function<void()>& started, Turn turn,
                                             std::size_t max_output) {
    std::optional<Semaphore::Permit> permit;
    if (slots) permit.emplace(co_await slots->acquire(turn));
    if (started) started();
    co_return co_await runner.adb_shell_ended_on_abort(serial, line, timeout, max_output);
}

asio::awaitable<std::optional<std::string>> icon_from_apk(adb::AdbRunner& runner, Semaphore* slots,
                                                          std::string serial, std::string apk,
                                                          std::function<void()> started) {
    auto candidates = co_await list_candidates(runner, slots, serial, apk, kLauncherIconFilter,
                                               std::move(started));
    if (candidates.empty()) {
        candidates = co_await list_candidates(runner, slots, serial, apk, kDensityFilter);
    }
    if (candidates.empty()) co_return std::nullopt;
    auto entry = choose_candidate(candidates);

    auto text = co_await icon_command(runner, slots, serial, icon_line(apk, entry), 20, {},
                                      Turn::Ahead, icon_stream_limit(1));
    if (!text) co_return std::nullopt;
    co_return png_from_base64(*text);
}

// `pm path com.whatsapp` prints one line per APK file, base first:
//   package:/data/app/~~Xy==/com.whatsapp-1/base.apk
//   package:/data/app/~~Xy==/com.whatsapp-1/split_config.xxhdpi.apk
asio::awaitable<std::optional<std::string>> fetch_icon(adb::AdbRunner& runner,
                                                       std::string serial, std::string package,
                                                       Semaphore* slots) {
    auto paths = co_await icon_command(runner, slots, serial, apk_paths_line(package), 15);
    if (!paths) co_return std::nullopt;
    auto apks = package_lines(*paths);
    if (apks.empty()) co_return std::nullopt;
    auto png = co_await icon_from_apk(runner, slots, serial, apks.front());
    co_return png;
}

}  // namespace tavelle::icons
