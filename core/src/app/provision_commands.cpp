// The command that starts a provisioning run. It answers as soon as the run is started; the run
// reports through events, and the slot commands (shell_commands.cpp) answer its waits.
#include "app/app.hpp"
#include "app/registration.hpp"

namespace tavelle {

void register_provision_commands(CommandTable& table, App& app) {
    auto& provisioner = app.provisioner();
    table.add_task<std::string, std::vector<std::string>, std::string, std::string, bool,
                   std::int32_t, std::int32_t, std::string>(
        "start_provisioning",
        {"deviceId", "selectedPackages", "customerName", "serverDeviceNumber", "keepRecents",
         "releaseNoticeDays", "autoReleaseDays", "uiMode"},
        [&provisioner](std::string id, std::vector<std::string> packages, std::string customer,
                       std::string number, bool keep_recents, std::int32_t notice_days,
                       std::int32_t release_days,
                       std::string ui_mode) -> asio::awaitable<CommandResult> {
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
}

}  // namespace tavelle
