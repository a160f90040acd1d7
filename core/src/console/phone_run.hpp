#pragma once
// One phone's run in `tavelle-cli setup`, read from the lines of its `tavelle-cli --session`: its
// step, its outcome and why, what it asks of the operator. It answers the session by itself where
// the window would ask (the operator pause after the account scan) and decides when the session
// may end. It reads and writes lines only; starting and feeding the session is the caller's.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/language.hpp"

namespace tavelle::console {

// A kept app whose data the setup will clear, as the phone check names it.
struct AppToClear {
    std::string package;
    std::string name;  // the phone's label, else the package
};

// What one phone's run has come to, as its session's lines tell it.
class PhoneRun {
  public:
    // `Lost`: the phone went away mid-run and did not come back within the run's minute.
    enum class Outcome { Running, Done, Attention, Failed, Lost };

    // `model` until the phone names its own (adb's list writes it with '_' for '-' and blanks).
    PhoneRun(std::string serial, std::string model, bool wait,
             Language language = Language::English);

    // What is asked before the run starts, changing nothing on the phone: the phone's own model
    // name and the phone check, whose `willClear` says which of the kept apps (`options`'
    // selectedPackages) will lose their data.
    std::vector<std::string> first_requests(const nlohmann::json& options);
    // The request that starts the run: the options with this phone's serial as `deviceId`.
    std::string start_request(const nlohmann::json& options);
    // The request that cancels the run (Ctrl-C).
    std::string cancel_request();

    // Handles one line of the phone's session. Returns the requests to send back (JSON lines).
    std::vector<std::string> handle(std::string_view line);
    // The request asking the session whether the run is still under way; its answer goes to
    // handle() like every line.
    std::string state_check();
    // The operator asked to try the phone again (a line naming it); ignored unless it waits.
    std::vector<std::string> retry();
    // Nobody can answer any more (standard input ended): a phone waiting for an answer ends.
    std::vector<std::string> no_one_answers();
    // The phone cannot be set up (not connected, no session): failed, with why.
    void refuse(std::string why);
    // The phone is left as it is, unstarted, for the operator to come back to: needs attention.
    void leave_unstarted(std::string why);
    // The session ended (its program exited); a run still going is failed.
    void session_ended(std::optional<int> exit_code);
    // The run is no longer under way (get_provisioning_state said so) without having finished.
    void run_stopped();

    // Whether the phone waits for the operator's line after a device-owner failure or a result
    // that is not locked down.
    bool waits_for_retry() const { return waiting_retry_; }
    // The run has shown its result and its task still goes (its last removals on the phone):
    // its session stays open until a state check says the run is no longer under way.
    bool finishing() const { return finishing_; }
    // Whether the phone's session may be ended: the run has an outcome and its task has ended.
    bool session_may_end() const { return outcome_ != Outcome::Running && !finishing_; }
    // The phone check before the start has answered (or this phone will not start).
    bool checked() const { return checked_ || outcome_ != Outcome::Running; }
    // The kept apps whose data the setup will clear; nullopt when the phone could not say.
    const std::optional<std::vector<AppToClear>>& will_clear() const { return will_clear_; }
    bool started() const { return started_; }
    // Set when this line's handling asked the operator something (shown once).
    std::optional<std::string> take_notice();

    const std::string& serial() const { return serial_; }
    const std::string& model() const { return model_; }
    const std::string& step() const { return step_; }
    Outcome outcome() const { return outcome_; }
    const std::string& why() const { return why_; }
    // Apps restored so far and in all, from the restore's progress.
    std::size_t restored() const { return restored_; }
    std::size_t to_restore() const { return to_restore_; }

  private:
    std::uint64_t next_id() { return ++last_id_; }
    std::string request(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object());
    void finish(Outcome outcome, std::string why);
    // One line of the session, by what it is; `out` takes the requests to send back.
    void on_start_answer(const nlohmann::json& line);
    void on_check_answer(const nlohmann::json& line);
    void on_event(std::string_view name, const nlohmann::json& payload,
                  std::vector<std::string>& out);
    void on_phone_check(const nlohmann::json& payload, std::vector<std::string>& out);
    void on_account_scan(const nlohmann::json& payload, std::vector<std::string>& out);
    void on_device_owner_error(const nlohmann::json& payload, std::vector<std::string>& out);
    void on_restore_step(const nlohmann::json& payload);
    void on_reboot_status(const nlohmann::json& payload);
    void on_connection_status(const nlohmann::json& payload);
    void on_result(const nlohmann::json& payload, std::vector<std::string>& out);

    std::string serial_;
    std::string model_;
    bool wait_;
    Language language_;
    std::string step_;
    Outcome outcome_ = Outcome::Running;
    std::string why_;
    std::size_t restored_ = 0;
    std::size_t to_restore_ = 0;
    bool waiting_retry_ = false;
    // The wait is a result that is not locked down: the answer is reapply_lockdown.
    bool waiting_reapply_ = false;
    bool waiting_manual_ = false;
    // What the last blocked phone check said, to tell it once per change.
    std::string blocked_said_;
    // The start was answered with its run going on: only then does a state check saying the run
    // is no longer under way mean that it stopped (a refused start says why in its answer).
    bool accepted_ = false;
    bool finishing_ = false;
    std::optional<std::string> notice_;
    bool checked_ = false;
    bool started_ = false;
    std::vector<std::string> kept_;
    std::optional<std::vector<AppToClear>> will_clear_;
    std::uint64_t last_id_ = 3;  // 1 is the start, 2 and 3 the questions before it
};

}  // namespace tavelle::console
