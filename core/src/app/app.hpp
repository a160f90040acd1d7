#pragma once
// The core as its faces (the window, the console) see it: one dispatcher for the commands, one
// listener list for the events, the shared state, and the close-guard decision.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "adb/bridge.hpp"
#include "adb/runner.hpp"
#include "icons/icons.hpp"
#include "launcher/launcher.hpp"
#include "lib/commands.hpp"
#include "lib/events.hpp"
#include "lib/paths.hpp"
#include "lib/shared_state.hpp"
#include "provision/phone_lock.hpp"
#include "provision/provisioner.hpp"
#include "provision/run_state.hpp"
#include "record/recorder.hpp"
#include "shopdb/settings.hpp"

namespace tavelle {

class Clock;
class Runtime;
namespace shopdb {
class BusyPhones;
class Shipper;
}

class App {
  public:
    struct Options {
        // Folder of the running executable, taken for a portable folder when `layout` is not
        // given: adb, config.json and the state files are found there. Empty when it cannot be
        // determined: then adb comes from PATH and nothing is stored.
        std::filesystem::path exe_dir;
        // Where everything is (lib/paths.hpp); the faces pass paths::locate_this_program().
        std::optional<paths::Layout> layout;
        // Clock for every sleep and deadline; the real monotonic clock when null.
        std::shared_ptr<Clock> clock;
        // Worker threads of the task runtime; 0 picks the number of cores (at least 2).
        unsigned threads = 0;
        // The multicast half of the network service lookup; the real one when null.
        adb::DeviceBridge::MulticastLookup multicast;
        // Whether provisioning runs leave a record in `runs/` (benchmarks compare both ways).
        bool record_runs = true;
        // Where the phone locks shared with other wizards live; PhoneLocks::default_dir() when
        // empty.
        std::filesystem::path lock_dir;
    };

    explicit App(Options options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs one command. `reply` is called exactly once: in this call for a sync command or a
    // rejected one, later and from a runtime thread for a task command.
    void call(std::string_view name, const nlohmann::json& args, Reply reply);

    // Every event reaches every listener, on whatever thread emitted it.
    Events& events() { return events_; }
    SharedState& state() { return state_; }
    Runtime& runtime() { return *runtime_; }
    adb::AdbRunner& runner() { return *runner_; }
    adb::DeviceBridge& bridge() { return *bridge_; }
    launcher::Launcher& launcher() { return *launcher_; }
    icons::IconExtractor& icons() { return *icons_; }
    provision::Provisioner& provisioner() { return *provisioner_; }
    provision::RunState& run_state() { return run_state_; }
    provision::PhoneLocks& phone_locks() { return *phone_locks_; }
    CommandTable& commands() { return *commands_; }
    // Keeps the record of each provisioning run in the `runs` folder.
    record::Recorder& recorder() { return *recorder_; }
    // The shop's database from config.json, when one is set and usable; and why one that is set
    // is not used (a core text), else empty.
    const std::optional<shopdb::Settings>& shop() const { return shop_; }
    const std::string& shop_refusal() const { return shop_refusal_; }
    // Sends the records to the shop's database; null without one.
    shopdb::Shipper* shipper() { return shipper_.get(); }
    const std::filesystem::path& exe_dir() const { return exe_dir_; }
    // Where everything is found and kept.
    const paths::Layout& layout() const { return layout_; }
    // The folder of the state files; nullopt when there is none that can be used.
    std::optional<std::filesystem::path> data_dir() const;

    // Aborts every command task still running (their calls are answered with a rejection) and
    // the provisioning task. Used when the console's input ends and when the program quits.
    void cancel_all();

  private:
    paths::Layout layout_;
    std::filesystem::path exe_dir_;
    // First, so it goes last: a run that was waiting leaves its senders (and their timers, which
    // belong to the runtime) in the shared state's slots, and they must go while it still exists.
    std::unique_ptr<Runtime> runtime_;
    Events events_;
    SharedState state_;
    std::unique_ptr<adb::AdbRunner> runner_;
    std::unique_ptr<adb::DeviceBridge> bridge_;
    std::unique_ptr<launcher::Launcher> launcher_;
    std::unique_ptr<icons::IconExtractor> icons_;
    std::unique_ptr<provision::Provisioner> provisioner_;
    std::unique_ptr<provision::PhoneLocks> phone_locks_;
    // What a reloaded page needs to show the run; fed by the run's events.
    provision::RunState run_state_;
    std::unique_ptr<CommandTable> commands_;
    std::unique_ptr<record::Recorder> recorder_;
    std::optional<shopdb::Settings> shop_;
    std::string shop_refusal_;
    // After the recorder: it goes first, with a last pass over what the runs wrote.
    std::unique_ptr<shopdb::Shipper> shipper_;
    std::unique_ptr<shopdb::BusyPhones> busy_phones_;
    Events::ListenerId recorded_events_ = 0;
    Events::ListenerId recorded_facts_ = 0;
};

// What the window does with a close request.
enum class CloseDecision { Allow, Block };

// The close guard: while provisioning is marked active the request is refused and `close-blocked`
// goes to every listener; otherwise the window may close.
CloseDecision decide_close(App& app);

// Must run first in main, before any thread exists: adb inherits this and uses its built-in
// multicast DNS, which the wireless lookup relies on.
void prepare_process_environment();

}  // namespace tavelle
