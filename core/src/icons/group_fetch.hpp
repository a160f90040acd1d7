#pragma once
// Many apps' icons fetched together, each answered as the one-app chain would answer it. A group
// is listed with one `pm list packages -f` (or a list already read), which names every app's base
// APK; one app alone then takes the rest of the one-app chain. For more, listing lines each run
// `unzip -l` over many APKs and answer one marked section per APK, whose PNG entries the wizard
// filters and chooses from; fetch lines each send many chosen entries through one `base64`, one
// marked section per entry. Three workers run the lines, one command each at a time: listings
// first, a full fetch line whenever one is ready, and after the last listing what is left in
// equal shares. The apps of a line whose answer is not framed as sent go the one-app way, last.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
// At most this many icon commands run on one phone at a time.
inline constexpr std::size_t kCommandSlots = 3;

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
    // Called once the group has its package list; for one app alone, or with an older list, once
    // its first listing holds a slot. It may be called again after that.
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

}  // namespace tavelle::icons
