#pragma once
// Keeps the record of each provisioning run: the first line says which wizard ran which phone
// with which options, then one line per thing that happened (each event of the run as sent, each
// fact the run notes, each diagnostic line), each with the milliseconds since the run started on
// the monotonic clock and the wall-clock time, and last how the run ended. Lines are written as
// they happen, so a wizard that dies leaves its record readable up to its last step.
//
// A run whose record cannot be written goes on exactly as before: the wizard says so once on
// standard error and once to the page (`run_events::record_unavailable`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/events.hpp"

namespace tavelle::record {

// The phone as it told: the adb serial the run used, its model, serial number (`ro.serialno`) and
// device code, and the identity made of the last three (record/phone.hpp), by which a later
// lookup finds this phone's records.
struct Phone {
    std::string serial;
    std::string model;
    std::string identity;
    std::string serial_number;
    std::string device;
};

// How a run that did not end on its own was stopped.
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kReplaced = "replaced";
inline constexpr std::string_view kClosed = "closed";
// How a run ends by itself when the phone's maker refuses the launcher as device owner.
inline constexpr std::string_view kMakerRefused = "makerRefused";
// How a run ends by itself when its phone went away and did not come back within the minute
// the run waits for it: not cancelled, nobody stopped it. The run notes it as `kConnectionGone`
// (provision/connection.cpp) just before it sends `connection-status` "lost".
inline constexpr std::string_view kLost = "lost";
inline constexpr std::string_view kConnectionGone = "connectionGone";

class Recorder {
  public:
    // `folder` holds the records; nullopt when the wizard has no folder of its own (then no run
    // is recorded, and nothing is said about it). `events` carries the notice to the page.
    Recorder(std::optional<std::filesystem::path> folder, const Events& events,
             std::string wizard_version);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A run starts. A run still recorded before it ends as "replaced". What the run does is
    // kept in memory until `open` names the phone. Answers the run's number for `open`.
    // `app_labels` ({package: label}) names the phone's apps as its list showed them;
    // `started` is the start the first line gives.
    std::uint64_t begin(std::string serial, nlohmann::ordered_json options,
                        nlohmann::ordered_json app_labels = nlohmann::ordered_json::object(),
                        std::chrono::system_clock::time_point started =
                            std::chrono::system_clock::now());
    // Creates the run's file and writes its first line and everything the run did until now.
    void open(std::uint64_t run, Phone phone);

    // What the run did, from its events and its notes. Anything outside a run is ignored.
    void event(std::string_view name, const nlohmann::ordered_json& payload);
    void fact(std::string_view kind, const nlohmann::ordered_json& fields);
    // The run under way stops without ending by itself.
    void stop(std::string_view outcome);

  private:
    struct Run;
    struct Notice {
        std::string folder;
        std::string reason;
    };
    // Each under `mutex_`; a notice to give is handed out, to be given once the lock is free.
    void write(Run& run, std::string line, std::optional<Notice>& notice);
    void end(Run& run, std::string_view outcome, std::optional<Notice>& notice);
    void fail(Run& run, std::string reason, std::optional<Notice>& notice);
    void give(const std::optional<Notice>& notice) const;

    std::optional<std::filesystem::path> folder_;
    const Events& events_;
    std::string wizard_version_;
    std::mutex mutex_;
    std::uint64_t next_run_ = 1;
    // The run whose events and notes are recorded now, and the one whose phone is still being
    // read (the same run, unless a new one started meanwhile).
    std::shared_ptr<Run> current_;
    std::map<std::uint64_t, std::shared_ptr<Run>> unopened_;
};

}  // namespace tavelle::record
