#pragma once
// What a page needs to show a provisioning run it did not start (the window reloads its page when
// the web process ends, and on a language change): the screen the run is on, the last account
// scan, the device-owner and restore rows, the last error or reboot phase, and the result. It is
// fed by the run's own events, forgotten when a new run starts, and read as one JSON snapshot.

#include <array>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelle::provision {

// What a run was started with, beyond its customer, that its result and handover sheet show: the
// start (wall clock, as the record writes it), the lock options' two day counts, and the labels
// the phone's app list gave its apps, (package, label).
struct RunFacts {
    std::string started;
    std::optional<std::int32_t> release_notice_days;
    std::optional<std::int32_t> auto_release_days;
    std::vector<std::pair<std::string, std::string>> app_labels;
};

class RunState {
  public:
    // A new run on `serial` for the customer and support number it was started with.
    void begin(std::string serial, std::string customer_name, std::string server_device_number,
               RunFacts facts = {});
    // One event of the run, as every listener receives it; other events are ignored.
    void observe(std::string_view event, const nlohmann::ordered_json& payload);
    // `running`: whether the run's task is still under way.
    //   {"running": bool, "serial", "customerName", "serverDeviceNumber": string,
    //    "started": string ("" before any run), "releaseNoticeDays", "autoReleaseDays": int | null,
    //    "appLabels": {package: label, ...},
    //    "screen": "accounts" | "devowner" | "restore" | "done" | null,
    //    "phoneCheck": <last phone-check> | null,
    //    "accountScan": <last account-scan-update> | null,
    //    "deviceOwnerSteps": [5 × "" | "running" | "done" | "error"],
    //    "deviceOwnerError": <last device-owner-error> | null,
    //    "rebootStatus": <last reboot-status> | null,
    //    "restoreSteps": [4 × status], "restoreDone", "restoreTotal": int | null,
    //    "result": <provisioning-done> | null,
    //    "installConfirm": <install-confirm "waiting"> | null}
    // `installConfirm` is the install that waits for the phone's question, while the run is under
    // way: the page shows what to tap on the phone again. Before any run: running false and
    // screen null.
    nlohmann::ordered_json snapshot(bool running) const;

  private:
    static constexpr std::size_t kOwnerSteps = 5;
    static constexpr std::size_t kRestoreSteps = 4;

    mutable std::mutex mutex_;
    std::string serial_;
    std::string customer_name_;
    std::string server_device_number_;
    RunFacts facts_;
    std::string screen_;
    nlohmann::ordered_json phone_check_ = nullptr;
    nlohmann::ordered_json account_scan_ = nullptr;
    std::array<std::string, kOwnerSteps> owner_steps_{};
    nlohmann::ordered_json owner_error_ = nullptr;
    nlohmann::ordered_json reboot_ = nullptr;
    std::array<std::string, kRestoreSteps> restore_steps_{};
    std::optional<std::int64_t> restore_done_;
    std::optional<std::int64_t> restore_total_;
    nlohmann::ordered_json result_ = nullptr;
    nlohmann::ordered_json install_confirm_ = nullptr;
};

}  // namespace tavelle::provision
