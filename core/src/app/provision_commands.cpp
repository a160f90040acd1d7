// The command that starts a provisioning run, and the one that tells a page that did not start it
// where the run stands. A start's run exists from the moment the start is accepted; the start
// answers once that run holds the phone's locks, or with why it did not start. The run reports
// through events, and the slot commands (shell_commands.cpp) answer its waits.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "app/app.hpp"
#include "app/registration.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_log.hpp"
#include "record/cut_off.hpp"
#include "record/format.hpp"
#include "record/phone.hpp"
#include "record/reader.hpp"
#include "record/record_file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "shopdb/sheets.hpp"

namespace tavelle {

namespace {

// A phone that is still starting may not answer its properties yet: one more read after a pause.
constexpr int kIdentityReads = 2;
constexpr auto kIdentityPause = std::chrono::seconds(2);

// The phone as the start read it, once, and the locks taken on it.
struct LockedPhone {
    provision::PhoneLocks::Hold locks;
    record::Phone phone;
    provision::PhoneIdentity identity;
};

// A phone on wireless debugging: "192.168.1.42:41111", or the name multicast DNS gives it
// ("adb-R58M40ABCDE-abc._adb-tls-connect._tcp").
bool is_wireless(std::string_view serial) {
    return serial.find(':') != std::string_view::npos ||
           serial.find("._adb-tls-connect.") != std::string_view::npos;
}

// One setup at a time per phone on this computer, taken before anything changes on the phone.
// The identity is the one the reboot check compares, so a phone that came back under another
// address is still found locked. Refused, never run unlocked: when the folder or a lock cannot be
// used, when another wizard has the phone, and when the phone does not say who it is (the serial
// alone changes with a Wi-Fi phone's restart). A cancel_provisioning since the start (`cancels`)
// means no run starts; the abort of the run's task ends it at its next wait as well. What was
// read of the phone goes on to the run's record and to the run itself.
//
// With the shop's database the phone is also held across the shop's computers. Another
// computer on it refuses the start, naming that computer. The database out of reach: a phone on
// the cable cannot be on another computer, so the run goes on with this computer's lock and one
// warning; a phone on Wi-Fi may be, so the start is refused unless the operator chose to go on
// anyway (`ignore_shop_lock`, the page's "Yine de başlat").
asio::awaitable<std::expected<LockedPhone, std::string>> lock_phone(
    adb::AdbRunner& runner, provision::PhoneLocks& locks, SharedState& shared, std::string serial,
    std::uint64_t cancels, const std::optional<shopdb::Settings>& shop, bool ignore_shop_lock) {
    using Result = std::expected<LockedPhone, std::string>;
    const auto unusable = [&] {
        return Result(std::unexpect, fmt::format(texts::kLockUnusable, locks.dir().string()));
    };
    const auto cancelled = [&] { return shared.cancels.load() != cancels; };
    // Before the phone is asked anything.
    if (!locks.usable()) co_return unusable();
    record::Phone phone;
    provision::PhoneIdentity identity;
    for (int read = 0; read < kIdentityReads && identity.value.empty(); ++read) {
        if (read > 0) co_await runner.runtime().clock().sleep(kIdentityPause);
        if (cancelled()) co_return Result(std::unexpect, texts::kCancelled);
        phone = co_await record::read_phone(runner, serial);
        identity = provision::identity_of(phone);
    }
    if (cancelled()) co_return Result(std::unexpect, texts::kCancelled);
    if (identity.value.empty()) {
        run_log::note("phoneIdentityUnreadable", {{"serial", serial}});
        co_return Result(std::unexpect, texts::kIdentityUnreadable);
    }
    auto held = locks.take(identity.value, serial);
    if (held && shop) {
        // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
        auto job = [&locks, settings = *shop, key = identity.value, serial] {
            return locks.take_shop(settings, key, serial);
        };
        auto claim = co_await run_blocking(runner.runtime(), std::move(job));
        if (cancelled()) co_return Result(std::unexpect, texts::kCancelled);
        if (claim) {
            held->push_back(std::move(*claim));
        } else if (claim.error().busy) {
            run_log::note("phoneBusyElsewhere", {{"serial", serial}, {"computer", claim.error().holder}});
            co_return Result(std::unexpect,
                             fmt::format(texts::kShopPhoneBusy,
                                         claim.error().holder.empty() ? "?" : claim.error().holder));
        } else if (is_wireless(serial) && !ignore_shop_lock) {
            co_return Result(std::unexpect, std::string(texts::kShopUnreachableWifi));
        } else {
            auto line = fmt::format("[shopdb] {}\n", texts::kShopUnreachableCable);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
    if (held) {
        co_return Result(LockedPhone{
            .locks = std::move(*held), .phone = std::move(phone), .identity = std::move(identity)});
    }
    if (held.error() == provision::PhoneLocks::Refusal::Unusable) co_return unusable();
    run_log::note("phoneBusy", {{"serial", serial}});
    co_return Result(std::unexpect, texts::kPhoneBusy);
}

// What the run's record begins with: the options as the page sent them (the launcher token is not
// among them), the apps' names as the phone's list gave them, and the moment of the start.
struct RecordStart {
    nlohmann::ordered_json options;
    nlohmann::ordered_json app_labels;
    std::chrono::system_clock::time_point started;
};

struct StartParts {
    adb::AdbRunner& runner;
    provision::PhoneLocks& locks;
    SharedState& shared;
    record::Recorder& recorder;
    provision::Provisioner& provisioner;
    const std::optional<shopdb::Settings>& shop;
    // This computer's records; nullopt when it keeps none.
    std::optional<std::filesystem::path> runs;
    bool ignore_shop_lock = false;
};

// The run's task from the moment its start is accepted: so a cancel at any point of the start
// finds the run to abort, and the run counts as under way while it reads the phone and takes
// the locks. `answer` gets the start's refusal, or empty once the run goes on.
asio::awaitable<void> accepted_run(StartParts parts, provision::ProvisioningRequest request,
                                   RecordStart record_start, OneShotSender<std::string> answer,
                                   std::uint64_t cancels) {
    auto held = co_await lock_phone(parts.runner, parts.locks, parts.shared, request.serial,
                                    cancels, parts.shop, parts.ignore_shop_lock);
    if (!held) {
        answer.send(std::move(held.error()));
        co_return;
    }
    request.locks = std::move(held->locks);
    request.identity = std::move(held->identity);
    // Read before this run's own record exists: what the phone's runs for this customer that
    // never showed their result left to sign in to again, for this run's result to say.
    if (parts.runs) {
        const auto& phone = held->phone;
        request.unshown = record::unshown_sign_ins(
            *parts.runs,
            {.identity = record::phone_identity(phone.serial_number, phone.model, phone.device),
             .customer = request.options.customer_name,
             .support_number = request.options.server_device_number});
    }
    // The run's record, with the phone as the start read it.
    auto run = parts.recorder.begin(request.serial, std::move(record_start.options),
                                    std::move(record_start.app_labels), record_start.started);
    if (run != 0) parts.recorder.open(run, std::move(held->phone));
    answer.send(std::string());
    co_await parts.provisioner.run_provisioning(std::move(request));
}

// The start's answer: null once its run goes on, else why it did not.
asio::awaitable<CommandResult> start_answer(OneShotReceiver<std::string> accepted) {
    auto why = co_await accepted.receive();
    // Dropped unsent: the run was aborted before it was accepted.
    if (!why) co_return std::unexpected(std::string(texts::kCancelled));
    if (!why->empty()) co_return std::unexpected(std::move(*why));
    co_return Json(nullptr);
}

// The sheet from this computer's folder, else (a phone set up at another computer of the shop)
// from the shop's database, on a blocking worker.
asio::awaitable<CommandResult> last_run_sheet(App& app, std::string identity, std::string customer,
                                              std::string number) {
    auto folder = app.layout().runs_dir();
    if (!folder) co_return Json(nullptr);
    auto local = record::last_sheet(*folder,
                                    {.identity = identity, .customer = customer, .support_number = number});
    if (!local.is_null() || !app.shop()) co_return Json(local);
    // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
    auto job = [settings = *app.shop(), identity, customer, number] {
        return shopdb::find_sheet(settings, identity, customer, number);
    };
    auto shared = co_await run_blocking(app.runtime(), std::move(job));
    co_return Json(shared);
}

// The cut-off runs of this computer's records that no run holds now (a run holds the lock of the
// serial it started on, and that serial is its record's), read on a task: the folder may hold
// hundreds of records.
asio::awaitable<CommandResult> cut_off_runs_answer(App& app, provision::PhoneLocks& locks) {
    auto runs = Json::array();
    auto folder = app.layout().runs_dir();
    if (!folder) co_return Json(runs);
    for (const auto& cut : record::cut_off_runs(*folder)) {
        if (locks.in_use(cut.summary.serial)) continue;
        runs.push_back(record::cut_off_json(cut));
    }
    co_return Json(runs);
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
    // Not a coroutine: what comes before the returned wait runs as the start is accepted, before
    // any later command (cancel_provisioning, get_provisioning_state) is taken.
    const auto& shop = app.shop();
    // `ignoreShopLock` (optional, false when left out): the operator chose to start a phone on
    // Wi-Fi although the shop's database could not say whether another computer has it.
    table.add_task<std::string, std::vector<std::string>, std::string, std::string, bool,
                   std::int32_t, std::int32_t, std::string, std::optional<bool>>(
        "start_provisioning",
        {"deviceId", "selectedPackages", "customerName", "serverDeviceNumber", "keepRecents",
         "releaseNoticeDays", "autoReleaseDays", "uiMode", "ignoreShopLock"},
        [&provisioner, &launcher, &recorder, &runner, &run_state, &locks, &shared, &shop,
         runs = app.layout().runs_dir()](
            std::string id, std::vector<std::string> packages, std::string customer,
            std::string number, bool keep_recents, std::int32_t notice_days,
            std::int32_t release_days, std::string ui_mode,
            std::optional<bool> ignore_shop_lock) -> asio::awaitable<CommandResult> {
            const auto cancels = shared.cancels.load();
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
                            .ui_mode = std::move(ui_mode)}};
            nlohmann::ordered_json options;
            options["selectedPackages"] = request.options.selected_packages;
            options["customerName"] = request.options.customer_name;
            options["serverDeviceNumber"] = request.options.server_device_number;
            options["keepRecents"] = request.options.keep_recents;
            options["releaseNoticeDays"] = request.options.release_notice_days;
            options["autoReleaseDays"] = request.options.auto_release_days;
            options["uiMode"] = request.options.ui_mode;
            auto channel = one_shot<std::string>();
            StartParts parts{runner,      locks, shared, recorder, provisioner,
                             shop,        runs,  ignore_shop_lock.value_or(false)};
            provisioner.start(accepted_run(parts, std::move(request),
                                           {.options = std::move(options),
                                            .app_labels = std::move(labels_json),
                                            .started = started},
                                           std::move(channel.first), cancels),
                              cancels);
            return start_answer(std::move(channel.second));
        });

    // The handover sheet of the remembered phone's newest finished run, for printing it again:
    // found by the phone's identity (as the profile keeps it) and only for the customer and support
    // number the asker shows; null when there is none on record.
    table.add_task<std::string, std::string, std::string>(
        "get_last_run_sheet", {"phoneIdentity", "customerName", "serverDeviceNumber"},
        [&app](std::string identity, std::string customer,
               std::string number) -> asio::awaitable<CommandResult> {
            return last_run_sheet(app, std::move(identity), std::move(customer), std::move(number));
        });

    // The runs of this computer that were cut off (the window closed mid-way, the wizard crashed
    // or was killed) and whose notice was not dismissed, newest first: what the page's first
    // screen says of them (record/cut_off.hpp). A run whose phone is locked now is under way in
    // another wizard, or in this one, and is not cut off.
    table.add_task("get_cut_off_runs", {}, [&app, &locks]() -> asio::awaitable<CommandResult> {
        return cut_off_runs_answer(app, locks);
    });

    // "Anladım" on such a notice: it does not show again for that run. False when `id` names no
    // record of this computer's.
    table.add_sync<std::string>("dismiss_cut_off_run", {"id"}, [&app](std::string id) -> CommandResult {
        auto folder = app.layout().runs_dir();
        return Json(folder.has_value() && record::dismiss_cut_off(*folder, id));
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
