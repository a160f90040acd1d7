// The command that starts a provisioning run, and the one that tells a page that did not start it
// where the run stands. A start answers as soon as the run is started; the run reports through
// events, and the slot commands (shell_commands.cpp) answer its waits.
#include "app/app.hpp"
#include "app/registration.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_log.hpp"
#include "record/format.hpp"
#include "record/phone.hpp"
#include "record/reader.hpp"
#include "record/record_file.hpp"
#include "runtime/task.hpp"

namespace tavelle {

namespace {

// One setup at a time per phone on this computer, taken before anything changes on the phone.
// The identity is the one the reboot check reads, so a phone that came back under another address
// is still found locked. A cancel_provisioning while the phone is asked means no run starts.
asio::awaitable<std::expected<provision::PhoneLocks::Hold, std::string>> lock_phone(
    adb::AdbRunner& runner, provision::PhoneLocks& locks, SharedState& shared, std::string serial) {
    const auto cancels = shared.cancels.load();
    auto identity = co_await provision::read_phone_identity(runner, serial);
    std::expected<provision::PhoneLocks::Hold, std::string> result =
        std::unexpected(std::string(texts::kCancelled));
    if (shared.cancels.load() == cancels) {
        if (auto held = locks.take(identity.value, serial)) {
            result = std::move(*held);
        } else {
            run_log::note("phoneBusy", {{"serial", serial}});
            result = std::unexpected(std::string(texts::kPhoneBusy));
        }
    }
    co_return result;
}

}  // namespace

void register_provision_commands(CommandTable& table, App& app) {
    auto& provisioner = app.provisioner();
    auto& launcher = app.launcher();
    auto& recorder = app.recorder();
    auto& runner = app.runner();
    auto& run_state = app.run_state();
    auto& shared = app.state();
    auto& locks = app.phone_locks();
    table.add_task<std::string, std::vector<std::string>, std::string, std::string, bool,
                   std::int32_t, std::int32_t, std::string>(
        "start_provisioning",
        {"deviceId", "selectedPackages", "customerName", "serverDeviceNumber", "keepRecents",
         "releaseNoticeDays", "autoReleaseDays", "uiMode"},
        [&provisioner, &launcher, &recorder, &runner, &run_state, &locks, &shared](
            std::string id, std::vector<std::string> packages, std::string customer,
            std::string number, bool keep_recents, std::int32_t notice_days,
            std::int32_t release_days, std::string ui_mode) -> asio::awaitable<CommandResult> {
            auto held = co_await lock_phone(runner, locks, shared, id);
            if (!held) co_return std::unexpected(std::move(held.error()));
            // The run keeps the names the phone's list gave its apps in this process, so that a
            // reloaded page, the record and the console name them as the run did.
            auto labels = launcher.listed_labels(id);
            Json labels_json = Json::object();
            for (const auto& [package, label] : labels) labels_json[package] = label;
            const auto started = std::chrono::system_clock::now();
            // Forgotten before the new run can report anything.
            run_state.begin(id, customer, number,
                            {.started = record::wall_time(started),
                             .release_notice_days = notice_days,
                             .auto_release_days = release_days,
                             .app_labels = std::move(labels)});
            provision::ProvisioningRequest request{
                .serial = std::move(id),
                .options = {.selected_packages = std::move(packages),
                            .customer_name = std::move(customer),
                            .server_device_number = std::move(number),
                            .keep_recents = keep_recents,
                            .release_notice_days = notice_days,
                            .auto_release_days = release_days,
                            .ui_mode = std::move(ui_mode)},
                .locks = std::move(*held)};
            // The run's record: its options as the page sent them (the launcher token is not
            // among them), then the phone's description once read, without holding up the run.
            nlohmann::ordered_json options;
            options["selectedPackages"] = request.options.selected_packages;
            options["customerName"] = request.options.customer_name;
            options["serverDeviceNumber"] = request.options.server_device_number;
            options["keepRecents"] = request.options.keep_recents;
            options["releaseNoticeDays"] = request.options.release_notice_days;
            options["autoReleaseDays"] = request.options.auto_release_days;
            options["uiMode"] = request.options.ui_mode;
            auto run = recorder.begin(request.serial, std::move(options), std::move(labels_json),
                                      started);
            auto serial = request.serial;
            provisioner.start(std::move(request));
            if (run != 0) {
                spawn(runner.runtime(), record::describe_phone(runner, std::move(serial)),
                      [&recorder, run](TaskOutcome<record::Phone> phone) {
                          recorder.open(run, phone ? std::move(*phone) : record::Phone{});
                      });
            }
            co_return Json(nullptr);
        });

    // The handover sheet of the phone's newest finished run, for printing it again; null when
    // there is none on record.
    table.add_sync<std::string>("get_last_run_sheet", {"deviceId"},
                                [&app](std::string serial) -> CommandResult {
                                    auto folder = app.data_dir();
                                    if (!folder) return Json(nullptr);
                                    return record::last_sheet(*folder / record::kRunsFolder, serial);
                                });

    table.add_sync("get_provisioning_state", {}, [&run_state, &shared]() -> CommandResult {
        const bool running =
            shared.provisioning_task.holds([](const TaskHandle& task) { return !task.finished(); });
        auto snapshot = run_state.snapshot(running);
        // Whether the run's task still goes, whatever it has shown: the console's setup tells a
        // run that ended without its last event from one that is still at work.
        snapshot["underway"] = running;
        return snapshot;
    });
}

}  // namespace tavelle
