#pragma once
// One app's icon, one command after another: `pm path` names the app's APKs, `unzip -l` lists
// the PNG entries of the base APK (twice when the launcher-icon filter finds nothing), and
// `unzip -p | base64` sends the chosen one. Also the one phone command that the chain and a
// group's lines are each made of, held in one of the phone's command slots.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "adb/runner.hpp"
#include "runtime/process.hpp"
#include "runtime/sync.hpp"

namespace tavelle::icons {

// One phone command, in one of the phone's command slots when there are any. `started` is called
// once it holds its slot. Commands that finish icons already begun (an app's chain after its
// first command, a fetch line) go ahead of those that begin new ones.
using Turn = Semaphore::Turn;
asio::awaitable<adb::AdbResult> icon_command(adb::AdbRunner& runner, Semaphore* slots,
                                             const std::string& serial, const std::string& line,
                                             std::uint64_t timeout,
                                             const std::function<void()>& started = {},
                                             Turn turn = Turn::InLine,
                                             std::size_t max_output = Process::kMaxOutputBytes);

// The one-app chain once the APK is known: its listing (twice when the launcher-icon filter finds
// nothing), then the chosen icon. `started` is called once the first listing holds its slot.
asio::awaitable<std::optional<std::string>> icon_from_apk(adb::AdbRunner& runner, Semaphore* slots,
                                                          std::string serial, std::string apk,
                                                          std::function<void()> started = {});

// The whole chain: the PNG bytes, or nullopt. With `slots`, every phone command holds one of its
// permits while it runs.
asio::awaitable<std::optional<std::string>> fetch_icon(adb::AdbRunner& runner,
                                                       std::string serial, std::string package,
                                                       Semaphore* slots = nullptr);

}  // namespace tavelle::icons
