#pragma once
// Which phones another computer of the shop is setting up now, for the device search: looked up
// on a thread of its own every few seconds, so that the search itself never waits on the network.
// The database out of reach shows no phone as busy (a start on one is checked again, and refused
// if need be).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "shopdb/settings.hpp"

namespace tavelle::shopdb {

class BusyPhones {
  public:
    explicit BusyPhones(Settings settings,
                        std::chrono::milliseconds every = std::chrono::seconds(3));
    ~BusyPhones();
    BusyPhones(const BusyPhones&) = delete;
    BusyPhones& operator=(const BusyPhones&) = delete;

    // Whether another computer held the phone at `serial` at the last look.
    bool busy(std::string_view serial) const;

  private:
    void loop();

    Settings settings_;
    std::chrono::milliseconds every_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::set<std::string, std::less<>> busy_;
    std::thread thread_;
};

}  // namespace tavelle::shopdb
