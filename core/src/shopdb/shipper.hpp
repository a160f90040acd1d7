#pragma once
// Sends the runs folder's records to the shop's database, on a thread of its own: a run writes
// its record to the folder as before and never waits on the network. Each record's lines go in
// order, in batches, while the run goes on (a poke after each line wakes the shipper) and again
// after an outage or at the next start. What was sent is read from the database itself, and a
// line stored twice is kept once, so a crash or a restarted server loses and doubles nothing.
//
// The server down, slow or refusing: the shipper tries again after a pause that grows (1 s up
// to a minute) and says once that lines wait (`on_waiting(true)`), and once when they are sent.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shopdb/rows.hpp"
#include "shopdb/settings.hpp"

namespace tavelle::shopdb {

class Shipper {
  public:
    struct Options {
        std::size_t batch = 500;
        std::chrono::milliseconds first_pause{1000};
        std::chrono::milliseconds longest_pause{60000};
        // How often the folder is looked over when nothing pokes.
        std::chrono::milliseconds idle{30000};
        // How long a poke waits for the lines that follow it before they go.
        std::chrono::milliseconds gather{200};
    };

    Shipper(Settings settings, std::filesystem::path folder,
            std::function<void(bool waiting)> on_waiting, Options options);
    Shipper(Settings settings, std::filesystem::path folder,
            std::function<void(bool waiting)> on_waiting = {})
        : Shipper(std::move(settings), std::move(folder), std::move(on_waiting), Options{}) {}
    // Makes one last pass when the server is there (each statement bounded), then stops.
    ~Shipper();
    Shipper(const Shipper&) = delete;
    Shipper& operator=(const Shipper&) = delete;

    // A record was written to: ships soon. Cheap; never blocks on the network.
    void poke();
    // Waits until a pass that began after this call left nothing unsent; false at `timeout`.
    bool wait_shipped(std::chrono::milliseconds timeout);
    // Lines sent since the start (for tests and benchmarks).
    std::size_t lines_sent() const;

  private:
    struct Seen {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed;
    };
    void loop();
    // One look over the folder; false when the server failed.
    bool pass();
    void set_waiting(bool waiting);

    Settings settings_;
    std::filesystem::path folder_;
    std::function<void(bool)> on_waiting_;
    Options options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable shipped_;
    bool stop_ = false;
    bool poked_ = true;
    std::uint64_t pokes_ = 0;
    std::uint64_t clean_after_ = 0;  // the pokes seen by the last pass that left nothing unsent
    bool has_clean_ = false;
    bool waiting_ = false;
    std::size_t sent_ = 0;

    // The shipper thread's own.
    std::map<std::string, Seen> seen_;
    struct StoreBox;
    std::unique_ptr<StoreBox> store_;
    std::thread thread_;
};

}  // namespace tavelle::shopdb
