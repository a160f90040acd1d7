#include "console/phone_run.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "console/console_texts.hpp"
#include "lib/json_strict.hpp"
#include "lib/run_events.hpp"
#include "lib/text.hpp"

namespace tavelle::console {

using Json = nlohmann::json;
namespace ev = run_events;

namespace {

// Requests above this id are state checks; their answers are told from the others by it.
constexpr std::uint64_t kStateCheckIds = 1000000;
// The questions before the start (1 is the start itself).
constexpr std::uint64_t kModelId = 2;
constexpr std::uint64_t kCheckId = 3;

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

// The texts of a list field of an event's payload.
std::vector<std::string> texts_of(const Json& payload, std::string_view key) {
    std::vector<std::string> out;
    if (!payload.is_object()) return out;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// A text field of an event's payload; "" when the payload has no such text.
std::string text_field(const Json& payload, std::string_view key) {
    auto it = payload.is_object() ? payload.find(key) : payload.end();
    return payload.is_object() && it != payload.end() && it->is_string() ? it->get<std::string>()
                                                                           : std::string();
}

// The core's text in the console's language, on one line, with anything of the phone's escaped.
std::string one_line(Language language, std::string text) {
    text = core_text(language, text);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return terminal_text(text);
}

}  // namespace

PhoneRun::PhoneRun(std::string serial, std::string model, bool wait, Language language)
    : serial_(std::move(serial)),
      model_(std::move(model)),
      wait_(wait),
      language_(language),
      step_(say(language, kStepStarting)) {}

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
    waiting_reapply_ = false;
}

std::vector<std::string> PhoneRun::first_requests(const Json& options) {
    kept_ = texts_of(options, "selectedPackages");
    step_ = say(language_, kStepChecking);
    auto ask = [&](std::uint64_t id, std::string_view cmd) {
        Json line;
        line["id"] = id;
        line["cmd"] = cmd;
        line["args"] = Json{{"deviceId", serial_}};
        return dump(line);
    };
    return {ask(kModelId, "get_device_friendly_name"), ask(kCheckId, "check_phone")};
}

std::string PhoneRun::start_request(const Json& options) {
    started_ = true;
    step_ = say(language_, kStepStarting);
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
    // The phone's own name for its model ("SM-A505F"; adb's list says "SM_A505F").
    if (id == kModelId) {
        auto result = line.find("result");
        if (result != line.end() && result->is_string() && !result->get<std::string>().empty()) {
            model_ = result->get<std::string>();
        }
        return out;
    }
    if (id == kCheckId) {
        on_check_answer(line);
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
                                    ? one_line(language_, error->get<std::string>())
                                    : say(language_, kCouldNotStart));
    }
}

// The check before the start: `willClear` lists the apps with an account whose data the
// clearance clears, of which the kept ones are said to the operator before anything changes.
// A check that could not answer leaves the list unknown; the run's own check comes first anyway.
void PhoneRun::on_check_answer(const Json& line) {
    checked_ = true;
    step_ = say(language_, kStepAwaitingConsent);
    will_clear_.reset();
    auto result = line.find("result");
    if (result == line.end() || !result->is_object()) return;
    auto apps = result->find("willClear");
    if (apps == result->end() || !apps->is_array()) return;
    std::vector<AppToClear> kept;
    for (const auto& app : *apps) {
        auto package = text_field(app, "pkg");
        if (package.empty() || std::find(kept_.begin(), kept_.end(), package) == kept_.end())
            continue;
        auto name = text_field(app, "name");
        kept.push_back({package, name.empty() ? package : name});
    }
    will_clear_ = std::move(kept);
}

// The run's events this program reads; every other event changes nothing here.
void PhoneRun::on_event(std::string_view name, const Json& payload, std::vector<std::string>& out) {
    if (name == ev::phone_check::kName) {
        on_phone_check(payload, out);
    } else if (name == ev::account_scan::kName) {
        on_account_scan(payload, out);
    } else if (name == ev::owner_step::kName) {
        step_ = say(language_, kStepOwner);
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
        step_ = say(language_, kStepPhoneChecked);
        return;
    }
    if (phase != check::kBlocked) return;
    // The core's sentences, each on one line; anything of the phone's in them is escaped.
    std::vector<std::string> messages;
    if (payload.contains(check::kBlockers) && payload[check::kBlockers].is_array()) {
        for (const auto& blocker : payload[check::kBlockers]) {
            if (!blocker.is_object()) continue;
            auto message = text_field(blocker, check::kMessage);
            if (!message.empty()) messages.push_back(one_line(language_, message));
        }
    }
    const auto what = messages.empty() ? say(language_, kPhoneNotReadyGeneric)
                                       : fmt::format("{}", fmt::join(messages, " "));
    if (!wait_) {
        finish(Outcome::Attention, say(language_, kPhoneNotReady, what));
        out.push_back(request("cancel_provisioning"));
        return;
    }
    step_ = say(language_, kStepNotReady);
    if (what != blocked_said_) {
        blocked_said_ = what;
        notice_ = say(language_, kGoesOnOnceDone, terminal_text(serial_), what);
    }
}

void PhoneRun::on_account_scan(const Json& payload, std::vector<std::string>& out) {
    namespace scan = ev::account_scan;
    const auto phase = text_field(payload, scan::kPhase);
    const bool was_waiting = waiting_manual_;
    waiting_manual_ = phase == scan::kWaitingManual;
    if (phase == scan::kScanning) step_ = say(language_, kStepCheckingAccounts);
    if (phase == scan::kCleaning) step_ = say(language_, kStepClearingAccounts);
    if (phase == scan::kReady) {
        // The operator pause: this program confirms it by itself.
        step_ = say(language_, kStepAccountsCleared);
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
        auto what = say(language_, kRemoveByHand,
                        labels.empty() ? say(language_, kItsAccounts)
                                       : fmt::format("{}", fmt::join(labels, ", ")));
        if (!wait_) {
            finish(Outcome::Attention, say(language_, kBackupsStay, what));
            out.push_back(request("cancel_provisioning"));
            return;
        }
        step_ = say(language_, kStepWaiting, what);
        // Said once as the wait begins, not at each of its checks. The page's own words speak
        // of its buttons; here the run checks again by itself.
        if (!was_waiting) {
            notice_ = say(language_, kRemoveByHandNotice, terminal_text(serial_), what);
        }
    }
}

void PhoneRun::on_device_owner_error(const Json& payload, std::vector<std::string>& out) {
    // The core's text, on one line; anything of the phone's in it is escaped.
    auto message = one_line(language_, text_field(payload, ev::owner_error::kMessage));
    auto can_retry = payload.is_object() ? payload.find(ev::owner_error::kCanRetry) : payload.end();
    if (payload.is_object() && can_retry != payload.end() && *can_retry == false) {
        // The maker refuses: the run has put the apps back and ends by itself.
        auto not_back = texts_of(payload, ev::owner_error::kMissingPackages);
        finish(Outcome::Failed,
               not_back.empty()
                   ? say(language_, kEveryAppBack, message)
                   : say(language_, kNotBack, message,
                         terminal_text(fmt::format("{}", fmt::join(not_back, ", ")))));
        finishing_ = true;
        out.push_back(state_check());
        return;
    }
    if (!wait_) {
        finish(Outcome::Attention, say(language_, kOwnerNoWait, message));
        out.push_back(request("cancel_provisioning"));
        return;
    }
    waiting_retry_ = true;
    step_ = say(language_, kStepOwnerFailed);
    notice_ = say(language_, kOwnerRetryNotice, terminal_text(serial_), message,
                  terminal_text(serial_));
}

void PhoneRun::on_restore_step(const Json& payload) {
    step_ = say(language_, kStepRestoring);
    namespace step = ev::restore_step;
    if (payload.is_object() && payload.contains(step::kDone) && payload.contains(step::kTotal) &&
        payload[step::kDone].is_number_unsigned() && payload[step::kTotal].is_number_unsigned()) {
        restored_ = payload[step::kDone].get<std::size_t>();
        to_restore_ = payload[step::kTotal].get<std::size_t>();
    }
}

void PhoneRun::on_reboot_status(const Json& payload) {
    const auto phase = text_field(payload, ev::reboot::kPhase);
    step_ = say(language_, kStepRestarting);
    if (phase == ev::reboot::kTimedOut) finish(Outcome::Failed, say(language_, kNoComeBack));
}

void PhoneRun::on_connection_status(const Json& payload) {
    // adb's server lost the phone (another program restarted it): the run brings it back by
    // itself, or stops after a minute.
    namespace link = ev::connection;
    const auto phase = text_field(payload, link::kPhase);
    if (phase == link::kRenewing) {
        auto message = text_field(payload, link::kMessage);
        step_ = message.empty() ? say(language_, kStepRenewing) : one_line(language_, message);
    }
    if (phase == link::kRenewed) step_ = say(language_, kStepRenewed);
    if (phase == link::kOtherAdb) {
        notice_ = fmt::format("{}: {}", terminal_text(serial_),
                              one_line(language_, text_field(payload, link::kMessage)));
    }
    // Lost, not failed: nothing went wrong on the phone, and the next run carries on.
    if (phase == link::kLost) finish(Outcome::Lost, say(language_, kConnectionLost));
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
    // A phone that is not locked down is not done: its run waits for the reapply.
    std::vector<std::string> lacking;
    bool locked = true;
    if (payload.is_object() && payload.contains(result::kLockdown)) {
        const auto& lockdown = payload[result::kLockdown];
        locked = lockdown.is_object() && lockdown.contains(ev::lockdown::kComplete) &&
                 lockdown[ev::lockdown::kComplete] == true;
        lacking = texts_of(lockdown, ev::lockdown::kMissing);
    }
    if (!locked) {
        auto what = say(language_, kNotLockedDown,
                        lacking.empty() ? say(language_, kUnreadable)
                                        : terminal_text(fmt::format("{}", fmt::join(lacking, ", "))));
        if (!wait_) {
            finish(Outcome::Attention, what);
            out.push_back(request("cancel_provisioning"));
            return;
        }
        waiting_retry_ = true;
        waiting_reapply_ = true;
        step_ = say(language_, kStepWaiting, what);
        std::string advice;
        if (payload[result::kLockdown].contains(ev::lockdown::kAdvice) &&
            payload[result::kLockdown][ev::lockdown::kAdvice].is_array()) {
            for (const auto& item : payload[result::kLockdown][ev::lockdown::kAdvice]) {
                auto message = text_field(item, ev::lockdown::kMessage);
                if (!message.empty()) advice += "\n  " + one_line(language_, message);
            }
        }
        notice_ = say(language_, kReapplyNotice, terminal_text(serial_), what, advice,
                      terminal_text(serial_));
        return;
    }
    step_ = say(language_, kOutcomeDone);
    // Its task still removes what the result made needless; asked about at once.
    finishing_ = true;
    out.push_back(state_check());
    if (missing.empty()) {
        finish(Outcome::Done,
               sign_in.empty() ? std::string()
                               : say(language_, kSignInAgain,
                                     terminal_text(fmt::format("{}", fmt::join(sign_in, ", ")))));
    } else {
        finish(Outcome::Attention,
               say(language_, kInstallByHand,
                   terminal_text(fmt::format("{}", fmt::join(missing, ", ")))));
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
    step_ = say(language_, kStepTryingAgain);
    if (std::exchange(waiting_reapply_, false)) {
        out.push_back(request("reapply_lockdown", Json{{"deviceId", serial_}}));
    } else {
        out.push_back(request("retry_provisioning"));
    }
    return out;
}

std::vector<std::string> PhoneRun::no_one_answers() {
    std::vector<std::string> out;
    if (!waiting_retry_ || outcome_ != Outcome::Running) return out;
    if (waiting_reapply_) {
        const auto colon = step_.find(": ");
        finish(Outcome::Attention,
               say(language_, kNobodyToReapply,
                   colon == std::string::npos ? step_ : step_.substr(colon + 2)));
        out.push_back(request("cancel_provisioning"));
        return out;
    }
    finish(Outcome::Attention, say(language_, kNobodyToRetry));
    out.push_back(request("cancel_provisioning"));
    return out;
}

void PhoneRun::refuse(std::string why) {
    finish(Outcome::Failed, std::move(why));
}

void PhoneRun::leave_unstarted(std::string why) {
    finish(Outcome::Attention, std::move(why));
}

void PhoneRun::session_ended(std::optional<int> exit_code) {
    finishing_ = false;
    finish(Outcome::Failed, exit_code ? say(language_, kSessionEnded, *exit_code, step_)
                                      : say(language_, kSessionKilled, step_));
}

void PhoneRun::run_stopped() {
    finish(Outcome::Failed, say(language_, kRunStopped, step_));
}

}  // namespace tavelle::console
