#pragma once
// What the phones behind adb's serials said their serial numbers are, kept from one device search
// to the next. A cable line's serial is usually the phone's serial number, a Wi-Fi line's is an
// address ("192.168.1.42:41111", or "adb-R58M40ABCDE-x2Fq._adb-tls-connect._tcp"): only the
// phone's own `getprop ro.serialno` tells whether two lines are one phone. Each line is asked
// once, when it appears, and forgotten when it leaves adb's list, so that the search, which asks
// adb every 2 s, sends no phone command while the list stays as it was.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb/devices.hpp"
#include "adb/runner.hpp"

namespace tavelle::adb {

class SerialNumberMemory {
  public:
    // The most serial numbers known at once: past that many lines there are surely several
    // phones.
    static constexpr std::size_t kMostAsked = 8;

    // Forgets the serials `listed` no longer lists as usable, then asks each usable line not yet
    // known for its serial number (`adb -s SERIAL shell getprop ro.serialno`). A list of one
    // usable line asks nothing: one line is one phone. A phone that gave no serial number is asked
    // again by the next search.
    asio::awaitable<void> learn(AdbRunner& runner, const std::vector<ListedDevice>& listed);

    // The serial number known for an adb serial.
    std::optional<std::string> of(std::string_view serial) const;
    // For DeviceFacts: of() as a function.
    SerialNumberOf lookup() const;

    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> numbers_;
};

}  // namespace tavelle::adb
