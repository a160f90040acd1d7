#include "console/phone_run.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "lib/json_strict.hpp"
#include "lib/run_events.hpp"
#include "lib/text.hpp"

namespace tavelle::console {

using Json = nlohmann::json;
namespace ev = run_events;

namespace {

// Requests above this id are state checks; their answers are told from the others by it.
constexpr std::uint64_t kStateCheckIds = 1000000;

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The id of a line that answers a request, if it has one.
std::optional<std::uint64_t> answer_id(const Json& line) {
    auto id = line.find("id");
    if (id == line.end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<std::uint64_t>();
}

// A state check's answer saying that the run is no longer under way.
bool says_not_underway(const Json& line) {
    auto id = answer_id(line);
    if (!id || *id <= kStateCheckIds) return false;
    auto result = line.find("result");
    return result != line.end() && result->is_object() && result->contains("underway") &&
           (*result)["underway"] == false;
}

// A text field of an event's payload; "" when the payload has no such text.
std::string text_field(const Json& payload, std::string_view key) {
    auto it = payload.is_object() ? payload.find(key) : payload.end();
    return payload.is_object() && it != payload.end() && it->is_string() ? it->get<std::string>()
                                                                           : std::string();
}

}  // namespace

PhoneRun::PhoneRun(std::string serial, std::string model, bool wait)
    : serial_(std::move(serial)), model_(std::move(model)), wait_(wait) {}

std::string PhoneRun::request(std::string_view cmd, const Json& args) {
    Json line;
    line["id"] = next_id();
    line["cmd"] = cmd;
    line["args"] = args;
    return dump(line);
}

void PhoneRun::finish(Outcome outcome, std::string why) {
    if (outcome_ != Outcome::Running) return;
    outcome_ = outcome;
    why_ = std::move(why);
    waiting_retry_ = false;
}

std::string PhoneRun::start_request(const Json& options) const {
    Json start;
    start["id"] = 1;
    start["cmd"] = "start_provisioning";
    start["args"] = options;
    start["args"]["deviceId"] = serial_;
    return dump(start);
}

std::string PhoneRun::cancel_request() {
    return request("cancel_provisioning");
}

std::optional<std::string> PhoneRun::take_notice() {
    return std::exchange(notice_, std::nullopt);
}

std::vector<std::string> PhoneRun::handle(std::string_view text) {
    std::vector<std::string> out;
    if (outcome_ != Outcome::Running && !finishing_) return out;
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return out;  // not a session line: ignored
    const Json& line = *parsed;
    const bool stopped = says_not_underway(line);
    // After the result only the run's end is waited for.
    if (finishing_) {
        if (stopped) finishing_ = false;
        return out;
    }

    const auto id = answer_id(line);
    // The start's answer: a refusal (another wizard has the phone, bad options) ends the phone.
    if (id == 1u) {
        on_start_answer(line);
        return out;
    }
    // The answer to a state check: a run no longer under way that has not finished stopped.
    if (id && *id > kStateCheckIds) {
        if (accepted_ && stopped) run_stopped();
        return out;
    }
    auto event = line.find("event");
    if (event == line.end() || !event->is_string()) return out;
    const Json payload = line.contains("payload") ? line["payload"] : Json();
    on_event(event->get<std::string>(), payload, out);
    return out;
}

void PhoneRun::on_start_answer(const Json& line) {
    auto ok = line.find("ok");
    if (ok == line.end() || !ok->is_boolean()) return;
    accepted_ = *ok == true;
    if (*ok == false) {
        auto error = line.find("error");
        finish(Outcome::Failed, error != line.end() && error->is_string()
                                    ? error->get<std::string>()
                                    : std::string("the setup could not start"));
    }
}

// The run's events this program reads; every other event changes nothing here.
void PhoneRun::on_event(std::string_view name, const Json& payload, std::vector<std::string>& out) {
    if (name == ev::phone_check::kName) {
        on_phone_check(payload, out);
    } else if (name == ev::account_scan::kName) {
        on_account_scan(payload, out);
    } else if (name == ev::owner_step::kName) {
        step_ = "making the launcher device owner";
    } else if (name == ev::owner_error::kName) {
        on_device_owner_error(payload, out);
    } else if (name == ev::restore_step::kName) {
        on_restore_step(payload);
    } else if (name == ev::reboot::kName) {
        on_reboot_status(payload);
    } else if (name == ev::connection::kName) {
        on_connection_status(payload);
    } else if (name == ev::done::kName) {
        on_result(payload, out);
    }
}

// The phone check before the run's first change: while something stands in the way the run
// waits and checks again by itself; the operator is told what to do on the phone, once for each
// new state of the check.
void PhoneRun::on_phone_check(const Json& payload, std::vector<std::string>& out) {
    namespace check = ev::phone_check;
    const auto phase = text_field(payload, check::kPhase);
    if (phase == check::kReady) {
        blocked_said_.clear();
        step_ = "phone checked";
        return;
    }
    if (phase != check::kBlocked) return;
    // The core's sentences, each on one line; anything of the phone's in them is escaped.
    std::vector<std::string> messages;
    if (payload.contains(check::kBlockers) && payload[check::kBlockers].is_array()) {
        for (const auto& blocker : payload[check::kBlockers]) {
            if (!blocker.is_object()) continue;
            auto message = text_field(blocker, check::kMessage);
            std::replace(message.begin(), message.end(), '\n', ' ');
            if (!message.empty()) messages.push_back(terminal_text(message));
        }
    }
    const auto what = messages.empty() ? std::string("the phone is not ready for the setup")
                                       : fmt::format("{}", fmt::join(messages, " "));
    if (!wait_) {
        finish(Outcome::Attention, "phone not ready: " + what);
        out.push_back(request("cancel_provisioning"));
        return;
    }
    step_ = "waiting: the phone is not ready";
    if (what != blocked_said_) {
        blocked_said_ = what;
        notice_ = fmt::format("{}: {} The setup goes on by itself once this is done.", serial_,
                              what);
    }
}

void PhoneRun::on_account_scan(const Json& payload, std::vector<std::string>& out) {
    namespace scan = ev::account_scan;
    const auto phase = text_field(payload, scan::kPhase);
    const bool was_waiting = waiting_manual_;
    waiting_manual_ = phase == scan::kWaitingManual;
    if (phase == scan::kScanning) step_ = "checking accounts";
    if (phase == scan::kCleaning) step_ = "clearing accounts";
    if (phase == scan::kReady) {
        // The operator pause: this program confirms it by itself.
        step_ = "accounts cleared";
        out.push_back(request("resume_provisioning_after_accounts"));
    }
    if (waiting_manual_) {
        std::vector<std::string> labels;
        if (payload.contains(scan::kAccounts) && payload[scan::kAccounts].is_array()) {
            for (const auto& row : payload[scan::kAccounts]) {
                if (row.is_object() && row.contains(scan::kLabel) &&
                    row[scan::kLabel].is_string()) {
                    labels.push_back(terminal_text(row[scan::kLabel].get<std::string>()));
                }
            }
        }
        auto what = fmt::format("remove by hand on the phone: {}",
                                labels.empty() ? std::string("its accounts")
                                               : fmt::format("{}", fmt::join(labels, ", ")));
        if (!wait_) {
            finish(Outcome::Attention,
                   what + "; its backups stay on the phone, the next run picks them up");
            out.push_back(request("cancel_provisioning"));
            return;
        }
        step_ = "waiting: " + what;
        // Said once as the wait begins, not at each of its checks. The page's own words speak
        // of its buttons; here the run checks again by itself.
        if (!was_waiting) {
            notice_ = fmt::format(
                "{}: {} (Settings → Accounts). The setup goes on by itself once they are gone.",
                serial_, what);
        }
    }
}

void PhoneRun::on_device_owner_error(const Json& payload, std::vector<std::string>& out) {
    // The core's text, on one line; anything of the phone's in it is escaped.
    auto message = text_field(payload, ev::owner_error::kMessage);
    std::replace(message.begin(), message.end(), '\n', ' ');
    message = terminal_text(message);
    if (!wait_) {
        finish(Outcome::Attention, "device owner: " + message +
                                       " (its backups stay on the phone, the next run picks "
                                       "them up)");
        out.push_back(request("cancel_provisioning"));
        return;
    }
    waiting_retry_ = true;
    step_ = "waiting: device owner failed";
    notice_ = fmt::format(
        "{}: {}\n  When the phone is fixed, type its serial ({}) and Enter to try again.",
        serial_, message, serial_);
}

void PhoneRun::on_restore_step(const Json& payload) {
    step_ = "restoring apps";
    namespace step = ev::restore_step;
    if (payload.is_object() && payload.contains(step::kDone) && payload.contains(step::kTotal) &&
        payload[step::kDone].is_number_unsigned() && payload[step::kTotal].is_number_unsigned()) {
        restored_ = payload[step::kDone].get<std::size_t>();
        to_restore_ = payload[step::kTotal].get<std::size_t>();
    }
}

void PhoneRun::on_reboot_status(const Json& payload) {
    const auto phase = text_field(payload, ev::reboot::kPhase);
    step_ = "restarting the phone";
    if (phase == ev::reboot::kTimedOut) {
        finish(Outcome::Failed, "the phone did not come back after its restart");
    }
}

void PhoneRun::on_connection_status(const Json& payload) {
    // adb's server lost the phone (another program restarted it): the run brings it back by
    // itself, or stops after a minute.
    namespace link = ev::connection;
    const auto phase = text_field(payload, link::kPhase);
    if (phase == link::kRenewing) {
        step_ = text_field(payload, link::kMessage) + " (renewing the connection)";
    }
    if (phase == link::kRenewed) step_ = "connection renewed";
    if (phase == link::kOtherAdb) {
        notice_ = fmt::format("{}: {}", serial_, text_field(payload, link::kMessage));
    }
    if (phase == link::kLost) {
        finish(Outcome::Failed, "the connection to the phone did not come back within a "
                                "minute; its backups stay on the phone, the next run picks "
                                "them up");
    }
}

void PhoneRun::on_result(const Json& payload, std::vector<std::string>& out) {
    namespace result = ev::done;
    std::vector<std::string> missing;
    if (payload.is_object() && payload.contains(result::kMissingPackages) &&
        payload[result::kMissingPackages].is_array()) {
        for (const auto& p : payload[result::kMissingPackages]) {
            if (p.is_string()) missing.push_back(p.get<std::string>());
        }
    }
    std::vector<std::string> sign_in;
    if (payload.is_object() && payload.contains(result::kRestoreNotes) &&
        payload[result::kRestoreNotes].is_array()) {
        for (const auto& note : payload[result::kRestoreNotes]) {
            if (note.is_object() && note.contains(result::kAppName) &&
                note[result::kAppName].is_string()) {
                sign_in.push_back(note[result::kAppName].get<std::string>());
            }
        }
    }
    step_ = "done";
    // Its task still removes what the result made needless; asked about at once.
    finishing_ = true;
    out.push_back(state_check());
    if (missing.empty()) {
        finish(Outcome::Done, sign_in.empty() ? std::string()
                                              : fmt::format("sign in again: {}",
                                                            fmt::join(sign_in, ", ")));
    } else {
        finish(Outcome::Attention,
               fmt::format("install by hand: {}", fmt::format("{}", fmt::join(missing, ", "))));
    }
}

std::string PhoneRun::state_check() {
    Json line;
    line["id"] = kStateCheckIds + next_id();
    line["cmd"] = "get_provisioning_state";
    line["args"] = Json::object();
    return dump(line);
}

std::vector<std::string> PhoneRun::retry() {
    std::vector<std::string> out;
    if (!waiting_retry_ || outcome_ != Outcome::Running) return out;
    waiting_retry_ = false;
    step_ = "trying again";
    out.push_back(request("retry_provisioning"));
    return out;
}

std::vector<std::string> PhoneRun::no_one_answers() {
    std::vector<std::string> out;
    if (!waiting_retry_ || outcome_ != Outcome::Running) return out;
    finish(Outcome::Attention, "the device owner could not be set and nobody can answer here; its "
                               "backups stay on the phone, the next run picks them up");
    out.push_back(request("cancel_provisioning"));
    return out;
}

void PhoneRun::refuse(std::string why) {
    finish(Outcome::Failed, std::move(why));
}

void PhoneRun::session_ended(std::optional<int> exit_code) {
    finishing_ = false;
    finish(Outcome::Failed, exit_code ? fmt::format("the phone's session ended (exit {}) at: {}",
                                                    *exit_code, step_)
                                      : fmt::format("the phone's session was killed at: {}", step_));
}

void PhoneRun::run_stopped() {
    finish(Outcome::Failed, fmt::format("the run stopped at: {} (the phone may have been "
                                        "unplugged; its record says more)",
                                        step_));
}

}  // namespace tavelle::console
