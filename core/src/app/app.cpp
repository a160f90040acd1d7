#include "app/app.hpp"

#include <signal.h>
#include <stdlib.h>

#include "app/registration.hpp"
#include "runtime/task.hpp"

namespace tavelle {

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
      commands_(std::make_unique<CommandTable>(*runtime_)) {
    register_shell_commands(*commands_, *this);
    register_device_commands(*commands_, *this);
    register_launcher_commands(*commands_, *this);
    register_provision_commands(*commands_, *this);
}

App::~App() {
    cancel_all();
    // Joins the workers first, so no task is still running when the table and runner go away.
    runtime_->stop();
}

void App::call(std::string_view name, const nlohmann::json& args, Reply reply) {
    commands_->call(name, args, std::move(reply));
}

void App::cancel_all() {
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

void prepare_process_environment() {
    ::setenv("ADB_MDNS_OPENSCREEN", "1", 1);  // NOLINT(concurrency-mt-unsafe): before any thread
    // A closed output pipe must end a write with an error, not the process. Children get the
    // default handling back when they start.
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tavelle
