#include "app/app.hpp"

#include <signal.h>
#include <stdlib.h>

#include "accounts/diagnostics.hpp"
#include "app/registration.hpp"
#include "lib/run_log.hpp"
#include "record/format.hpp"
#include "restore/restore.hpp"
#include "runtime/task.hpp"

namespace tavelle {

namespace {

// How long a quitting program waits for its runs without a word, and how long in all: a run's
// last phone command has restore::kFinalRemovalSecs, and an aborted run ends at once.
constexpr std::chrono::milliseconds kQuietFinish = std::chrono::seconds(1);
constexpr std::chrono::milliseconds kFinishLimit =
    std::chrono::seconds(restore::kFinalRemovalSecs + 5);

}  // namespace

App::App(Options options)
    : exe_dir_(std::move(options.exe_dir)),
      runtime_(std::make_unique<Runtime>(options.threads, std::move(options.clock))),
      runner_(std::make_unique<adb::AdbRunner>(*runtime_,
                                               adb::AdbRunner::Options{.exe_dir = exe_dir_})),
      bridge_(std::make_unique<adb::DeviceBridge>(*runner_, std::move(options.multicast))),
      launcher_(std::make_unique<launcher::Launcher>(*runner_, *bridge_, exe_dir_)),
      icons_(std::make_unique<icons::IconExtractor>(*runner_, exe_dir_)),
      provisioner_(std::make_unique<provision::Provisioner>(*runner_, *bridge_, *launcher_, events_,
                                                            state_, exe_dir_)),
      phone_locks_(std::make_unique<provision::PhoneLocks>(
          options.lock_dir.empty() ? provision::PhoneLocks::default_dir() : options.lock_dir)),
      commands_(std::make_unique<CommandTable>(*runtime_)) {
    bridge_->set_busy_check(
        [locks = phone_locks_.get()](std::string_view serial) { return locks->busy_elsewhere(serial); });
    auto folder = options.record_runs ? data_dir() : std::nullopt;
    if (folder) *folder /= record::kRunsFolder;
    recorder_ = std::make_unique<record::Recorder>(std::move(folder), events_, TAVELLE_VERSION);

    register_shell_commands(*commands_, *this);
    register_device_commands(*commands_, *this);
    register_launcher_commands(*commands_, *this);
    register_provision_commands(*commands_, *this);
    register_phone_check_commands(*commands_, *this);

    recorded_events_ = events_.listen([this](std::string_view name, const auto& payload) {
        recorder_->event(name, payload);
    });
    recorded_facts_ = run_log::facts().listen(
        [this](std::string_view kind, const auto& fields) { recorder_->fact(kind, fields); });

    events_.listen([this](std::string_view event, const nlohmann::ordered_json& payload) {
        run_state_.observe(event, payload);
    });
}

App::~App() {
    cancel_all();
    // A run that has shown its result finishes its last removals on the phone even when the
    // program is quitting; it is bounded by that one command's time-out. Said when it is not
    // over at once, so that a console that seems to hang is understood.
    if (!provisioner_->wait_for_runs(kQuietFinish)) {
        accounts::diagnostic(
            "[provision] Kurulumun son adımı (telefondaki yedek klasörlerinin kaldırılması) "
            "sürüyor; program bitince kapanacak.\n");
        (void)provisioner_->wait_for_runs(kFinishLimit);
    }
    // Joins the workers first, so no task is still running when the table and runner go away.
    runtime_->stop();
    run_log::facts().unlisten(recorded_facts_);
    events_.unlisten(recorded_events_);
}

void App::call(std::string_view name, const nlohmann::json& args, Reply reply) {
    commands_->call(name, args, std::move(reply));
}

void App::cancel_all() {
    // The record is closed before the abort, so it ends as closed ahead of whatever the aborted
    // task still emits.
    recorder_->stop(record::kClosed);
    // The task is taken out of its slot, so a second call, such as the destructor's, finds nothing
    // to abort again.
    if (auto task = state_.provisioning_task.take()) task->abort();
    commands_->cancel_all();
}

std::optional<std::filesystem::path> App::data_dir() const {
    if (exe_dir_.empty()) return std::nullopt;
    return exe_dir_;
}

CloseDecision decide_close(App& app) {
    if (!app.state().provisioning_active.load()) return CloseDecision::Allow;
    app.events().emit("close-blocked", nullptr);
    return CloseDecision::Block;
}

// The final 1 passed to setenv replaces a value inherited from the parent process.
void prepare_process_environment() {
    ::setenv("ADB_MDNS_OPENSCREEN", "1", 1);  // NOLINT(concurrency-mt-unsafe): before any thread
    // A closed output pipe must end a write with an error, not the process. Children get the
    // default handling back when they start.
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tavelle
