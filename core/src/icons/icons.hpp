#pragma once
// App icons for the apps whose icon did not come with the launcher's export: the best launcher
// icon PNG inside the app's APK, fetched by the phone as Base64. Kept in memory for the process
// (failures too) and, for successes, on disk beside the wizard.
//
// Requests that arrive while the phone is busy are answered together: one `pm list packages -f`
// for the whole group, then shell lines that list the icon entries of many APKs and lines that
// send many chosen icons, each answer framed by a marker the APKs cannot know. The first request
// of an idle moment starts at once, alone: its package list, then the one-app chain's listing and
// fetch. What arrives while a group waits for its package list forms the next group, which uses
// that list (read after its requests came) instead of its own. Later groups use the phone's last
// list too, without a pm start; what that older list leaves without an icon is checked against a
// fresh one before it is answered. At most three phone commands for icons run on a phone at a
// time, whoever asks.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/runner.hpp"
#include "icons/icon_readers.hpp"
#include "runtime/sync.hpp"

namespace tavelle::icons {

// Apps in one listing or fetch line: at most kChunkApps (icons come line by line); a group's
// listing lines take a third of its apps each, so that the three command slots start together,
// but no fewer than kMinChunkApps (every command costs the phone's round trip, whatever it holds).
inline constexpr std::size_t kChunkApps = 40;
inline constexpr std::size_t kMinChunkApps = 12;
// Most apps taken into one group; more wait for the next.
inline constexpr std::size_t kMaxGroup = 512;
// At most this many icon commands run on one phone at a time.
inline constexpr std::size_t kCommandSlots = 3;
inline constexpr std::string_view kCacheFolder = "icon_cache";

// The phone work, without caches. Each answer is the PNG bytes or nullopt. With `slots`, every
// phone command holds one of its permits while it runs.
// The one-app chain: `pm path`, `unzip -l` (twice when the launcher-icon filter finds nothing),
// `unzip -p | base64`.
asio::awaitable<std::optional<std::string>> fetch_icon(adb::AdbRunner& runner,
                                                       std::string serial, std::string package,
                                                       Semaphore* slots = nullptr);

struct GroupHooks {
    Semaphore* slots = nullptr;
    // The phone's package list, read after every app of the group was asked for: no list is read.
    std::shared_ptr<const PackagePaths> known;
    // `known` was read before some of the group's requests: an app it does not name, or that
    // gets no icon through it, is answered only once a fresh list says its APK has not changed
    // (else it is fetched again through that list).
    bool reused = false;
    // Called with the package list the group read, when it read one with any package in it.
    std::function<void(std::shared_ptr<const PackagePaths>)> list_read;
    // Called once the group has its package list (with an older list: once its first command
    // holds a slot).
    std::function<void()> listed;
    // Called as apps are answered: their indices, and the answers so far.
    std::function<void(const std::vector<std::size_t>&,
                       const std::vector<std::optional<std::string>>&)>
        answered;
};

// A group (distinct packages), answered per app as fetch_icon answers it: one package list (or
// the known one), then for one app the rest of the one-app chain; for more, listing lines and
// fetch lines, three at a time. A line whose answer is not framed as sent falls back to the
// one-app chain for its apps.
asio::awaitable<std::vector<std::optional<std::string>>> fetch_icons(
    adb::AdbRunner& runner, std::string serial, std::vector<std::string> packages,
    GroupHooks hooks = {});

class IconExtractor {
  public:
    // `exe_dir` holds the disk cache folder; empty when the executable's folder is unknown.
    IconExtractor(adb::AdbRunner& runner, std::filesystem::path exe_dir);
    // Ends the groups still running; their callers are answered null.
    ~IconExtractor();
    IconExtractor(const IconExtractor&) = delete;
    IconExtractor& operator=(const IconExtractor&) = delete;

    // The icon's data URI, or nullopt. Never fails otherwise. An abort of the caller withdraws
    // its request; a group nobody waits for any more is ended, phone command included.
    asio::awaitable<std::optional<std::string>> extract_app_icon(std::string serial,
                                                                 std::string package);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavelle::icons
