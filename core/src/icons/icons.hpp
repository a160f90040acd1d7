#pragma once
// App icons for the apps whose icon did not come with the launcher's export: the best launcher
// icon PNG inside the app's APK, fetched by the phone as Base64. Kept in memory for the process
// (failures too) and, for successes, on disk beside the wizard.
//
// Requests that arrive while the phone is busy are answered together, as one group: one package
// list for the whole group, then lines that list the icon entries of many APKs and lines that
// send many chosen icons (group_fetch.hpp says how). The first request of an idle moment starts
// at once, alone: its package list, then the one-app chain's listing and fetch. What arrives
// while a group waits for its package list forms the next group, which uses that list (read
// after its requests came) instead of its own. Later groups use the phone's last list too,
// without a pm start; what that older list leaves without an icon is checked against a fresh one
// before it is answered. At most three phone commands for icons run on a phone at a time,
// whoever asks.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adb/runner.hpp"
#include "icons/group_fetch.hpp"
#include "lib/paths.hpp"

namespace tavelle::icons {

// Most apps taken into one group; more wait for the next.
inline constexpr std::size_t kMaxGroup = 512;
inline constexpr std::string_view kCacheFolder = paths::kIconCacheFolder;

class IconExtractor {
  public:
    // `layout` says where the disk cache is (lib/paths.hpp); without one icons are only kept in
    // memory.
    IconExtractor(adb::AdbRunner& runner, const paths::Layout& layout);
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
