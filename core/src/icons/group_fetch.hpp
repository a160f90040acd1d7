#pragma once
// Many apps' icons fetched together: one package list, then listing and fetch lines.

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

}  // namespace tavelle::icons
