#include "provision/run_state.hpp"

#include "lib/run_events.hpp"

namespace tavelle::provision {
namespace {

using Json = nlohmann::ordered_json;
namespace ev = run_events;

// A row's status as the page knows it; anything else shows as a row that waits. The status and
// index fields are named alike in both step events.
static_assert(ev::owner_step::kStatus == ev::restore_step::kStatus &&
              ev::owner_step::kIndex == ev::restore_step::kIndex);
std::string row_status(const Json& payload) {
    auto it = payload.find(ev::owner_step::kStatus);
    if (it == payload.end() || !it->is_string()) return {};
    auto status = it->get<std::string>();
    if (status == ev::row_status::kRunning || status == ev::row_status::kDone ||
        status == ev::row_status::kError) {
        return status;
    }
    return {};
}

// The row index of a step event, when it names one of `rows` rows.
std::optional<std::size_t> row_index(const Json& payload, std::size_t rows) {
    auto it = payload.find(ev::owner_step::kIndex);
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    auto index = it->get<std::int64_t>();
    if (index < 0 || static_cast<std::size_t>(index) >= rows) return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::optional<std::int64_t> integer(const Json& payload, std::string_view key) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// The array's length is part of its type, so the page gets an entry for a row that has not started
// too, as an empty string.
template <std::size_t N>
Json rows(const std::array<std::string, N>& statuses) {
    Json out = Json::array();
    for (const auto& s : statuses) out.push_back(s);
    return out;
}

}  // namespace

void RunState::begin(std::string serial, std::string customer_name,
                     std::string server_device_number, RunFacts facts) {
    std::lock_guard lock(mutex_);
    serial_ = std::move(serial);
    customer_name_ = std::move(customer_name);
    server_device_number_ = std::move(server_device_number);
    facts_ = std::move(facts);
    // The page shows the account screen from the start, before the first scan is reported.
    screen_ = "accounts";
    phone_check_ = nullptr;
    account_scan_ = nullptr;
    owner_steps_ = {};
    owner_error_ = nullptr;
    reboot_ = nullptr;
    restore_steps_ = {};
    restore_done_.reset();
    restore_total_.reset();
    result_ = nullptr;
    install_confirm_ = nullptr;
}

void RunState::observe(std::string_view event, const Json& payload) {
    if (!payload.is_object()) return;
    std::lock_guard lock(mutex_);
    if (screen_.empty()) return;  // no run started in this process
    if (event == ev::phone_check::kName) {
        // Shown over the screen the run is at; the screen stays.
        phone_check_ = payload;
    } else if (event == ev::account_scan::kName) {
        screen_ = "accounts";
        account_scan_ = payload;
    } else if (event == ev::owner_step::kName) {
        screen_ = "devowner";
        auto index = row_index(payload, kOwnerSteps);
        if (!index) return;
        auto status = row_status(payload);
        // A first row that starts again is a new attempt: the earlier rows and message go.
        if (*index == 0 && status == ev::row_status::kRunning) {
            owner_steps_ = {};
            owner_error_ = nullptr;
            reboot_ = nullptr;
        }
        owner_steps_[*index] = status;
    } else if (event == ev::owner_error::kName) {
        // The message box shows the error or the reboot's phase, whichever came last.
        screen_ = "devowner";
        owner_error_ = payload;
        reboot_ = nullptr;
    } else if (event == ev::reboot::kName) {
        screen_ = "devowner";
        reboot_ = payload;
        owner_error_ = nullptr;
        if (auto it = payload.find(ev::reboot::kSerial); it != payload.end() && it->is_string() &&
                                              !it->get<std::string>().empty()) {
            serial_ = it->get<std::string>();
        }
    } else if (event == ev::restore_step::kName) {
        screen_ = "restore";
        auto index = row_index(payload, kRestoreSteps);
        if (!index) return;
        restore_steps_[*index] = row_status(payload);
        if (*index == 1) {
            if (auto total = integer(payload, ev::restore_step::kTotal); total && *total > 0) {
                restore_total_ = total;
                restore_done_ = integer(payload, ev::restore_step::kDone).value_or(0);
            }
        }
    } else if (event == ev::done::kName) {
        screen_ = "done";
        result_ = payload;
        install_confirm_ = nullptr;
    } else if (event == ev::install_confirm::kName) {
        // Shown over the screen the run is at while the install waits, until "done"; a phase
        // not known keeps what is shown, as on the page.
        const auto phase = payload.find(ev::install_confirm::kPhase);
        if (phase == payload.end() || !phase->is_string()) return;
        if (*phase == ev::install_confirm::kWaiting) install_confirm_ = payload;
        if (*phase == ev::install_confirm::kDone) install_confirm_ = nullptr;
    }
}

Json RunState::snapshot(bool running) const {
    std::lock_guard lock(mutex_);
    auto or_null = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    Json out;
    out["running"] = running && !screen_.empty();
    out["serial"] = serial_;
    out["customerName"] = customer_name_;
    out["serverDeviceNumber"] = server_device_number_;
    out["started"] = facts_.started;
    out["releaseNoticeDays"] = or_null(facts_.release_notice_days);
    out["autoReleaseDays"] = or_null(facts_.auto_release_days);
    Json labels = Json::object();
    for (const auto& [package, label] : facts_.app_labels) labels[package] = label;
    out["appLabels"] = std::move(labels);
    out["screen"] = screen_.empty() ? Json(nullptr) : Json(screen_);
    out["phoneCheck"] = phone_check_;
    out["accountScan"] = account_scan_;
    out["deviceOwnerSteps"] = rows(owner_steps_);
    out["deviceOwnerError"] = owner_error_;
    out["rebootStatus"] = reboot_;
    out["restoreSteps"] = rows(restore_steps_);
    out["restoreDone"] = or_null(restore_done_);
    out["restoreTotal"] = or_null(restore_total_);
    out["result"] = result_;
    // A run that has ended waits for no install, whatever its last word was.
    out["installConfirm"] = out["running"] == true ? install_confirm_ : Json(nullptr);
    return out;
}

}  // namespace tavelle::provision
