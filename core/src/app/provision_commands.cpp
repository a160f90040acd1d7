// The command that starts a provisioning run, and the one that tells a page that did not start it
// where the run stands. A start answers as soon as the run is started; the run reports through
// events, and the slot commands (shell_commands.cpp) answer its waits.
#include "app/app.hpp"
#include "app/registration.hpp"

namespace tavelle {

void register_provision_commands(CommandTable& table, App& app) {
    auto& provisioner = app.provisioner();
    auto& run_state = app.run_state();
    auto& shared = app.state();
    table.add_task<std::string, std::vector<std::string>, std::string, std::string, bool,
                   std::int32_t, std::int32_t, std::string>(
        "start_provisioning",
        {"deviceId", "selectedPackages", "customerName", "serverDeviceNumber", "keepRecents",
         "releaseNoticeDays", "autoReleaseDays", "uiMode"},
        [&provisioner, &run_state](std::string id, std::vector<std::string> packages, std::string customer,
                       std::string number, bool keep_recents, std::int32_t notice_days,
                       std::int32_t release_days,
                       std::string ui_mode) -> asio::awaitable<CommandResult> {
            // Forgotten before the new run can report anything.
            run_state.begin(id, customer, number);
            provision::ProvisioningRequest request{
                .serial = std::move(id),
                .options = {.selected_packages = std::move(packages),
                            .customer_name = std::move(customer),
                            .server_device_number = std::move(number),
                            .keep_recents = keep_recents,
                            .release_notice_days = notice_days,
                            .auto_release_days = release_days,
                            .ui_mode = std::move(ui_mode)}};
            provisioner.start(std::move(request));
            co_return Json(nullptr);
        });

    table.add_sync("get_provisioning_state", {}, [&run_state, &shared]() -> CommandResult {
        const bool running =
            shared.provisioning_task.holds([](const TaskHandle& task) { return !task.finished(); });
        return run_state.snapshot(running);
    });
}

}  // namespace tavelle
