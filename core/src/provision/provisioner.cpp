#include "provision/provisioner.hpp"

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "lib/run_events.hpp"
#include "lib/run_log.hpp"
#include "provision/connection.hpp"
#include "provision/phone_check.hpp"
#include "restore/restore.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace tavelle::provision {

Provisioner::Provisioner(adb::AdbRunner& runner, adb::DeviceBridge& bridge,
                         launcher::Launcher& launcher, const Events& events, SharedState& shared,
                         paths::Layout layout)
    : runner_(runner),
      bridge_(bridge),
      launcher_(launcher),
      events_(events),
      shared_(shared),
      clearance_(runner, bridge, events, shared.account_recheck, std::move(layout)),
      setup_(runner, bridge, launcher, events) {}

void Provisioner::start(ProvisioningRequest request) {
    const auto cancels = shared_.cancels.load();
    start(run_provisioning(std::move(request)), cancels);
}

void Provisioner::start(asio::awaitable<void> run, std::uint64_t cancels) {
    if (auto earlier = shared_.provisioning_task.take()) earlier->abort();
    {
        std::lock_guard lock(live_->mutex);
        ++live_->count;
    }
    auto handle = spawn(runner_.runtime(), std::move(run), [live = live_](TaskOutcome<void>) {
        {
            std::lock_guard lock(live->mutex);
            --live->count;
        }
        live->ended.notify_all();
    });
    const auto mine = handle;
    // A handle stored in between (another start racing this one) is aborted too: a run whose
    // handle is in no slot could never be cancelled.
    if (auto raced = shared_.provisioning_task.store(std::move(handle))) raced->abort();
    if (shared_.cancels.load() != cancels) mine.abort();
}

bool Provisioner::wait_for_runs(std::chrono::milliseconds limit) {
    std::unique_lock lock(live_->mutex);
    return live_->ended.wait_for(lock, limit, [&] { return live_->count == 0; });
}

void Provisioner::emit_done(const device_owner::DeviceOwnerOutcome& outcome,
                            const accounts::CleanupState& state,
                            const std::vector<std::string>& by_hand,
                            const record::SignIns& unshown) const {
    // What earlier runs of the phone cleared or took away without ever saying so is this result's
    // to say: their apps join the notes (an app already noted gains the accounts it lacked) and
    // the apps whose data is gone, their hand-removed accounts the accounts to sign in to again.
    auto all_notes = outcome.notes;
    auto all_by_hand = by_hand;
    for (const auto& app : unshown.apps) {
        auto noted = std::find_if(all_notes.begin(), all_notes.end(),
                                  [&](const auto& note) { return note.app_name == app.package; });
        if (noted == all_notes.end()) {
            if (!app.accounts.empty()) all_notes.push_back({app.package, app.accounts});
            continue;
        }
        for (const auto& name : app.accounts) {
            if (std::find(noted->accounts.begin(), noted->accounts.end(), name) ==
                noted->accounts.end()) {
                noted->accounts.push_back(name);
            }
        }
    }
    for (const auto& name : unshown.by_hand) {
        if (std::find(all_by_hand.begin(), all_by_hand.end(), name) == all_by_hand.end()) {
            all_by_hand.push_back(name);
        }
    }
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const auto& note : all_notes) {
        nlohmann::ordered_json item;
        item[run_events::done::kAppName] = note.app_name;
        item[run_events::done::kAccounts] = note.accounts;
        notes.push_back(std::move(item));
    }
    nlohmann::ordered_json payload;
    payload[run_events::done::kRestoreNotes] = std::move(notes);
    payload[run_events::done::kMissingPackages] = outcome.missing;
    payload[run_events::done::kLockdown] = device_owner::lockdown_json(outcome.lockdown);
    // Whose data is gone: cleared, or removed with the app (and put back empty).
    std::set<std::string> cleared = state.clear_attempted;
    cleared.insert(state.uninstall_attempted.begin(), state.uninstall_attempted.end());
    for (const auto& app : unshown.apps) cleared.insert(app.package);
    payload[run_events::done::kClearedApps] = cleared;
    payload[run_events::done::kSignInAgain] = all_by_hand;
    events_.emit(run_events::done::kName, payload);
}

asio::awaitable<bool> Provisioner::finish_uncut(const std::string& serial,
                                                accounts::CleanupState& state) {
    // Whoever showed the result may leave now (a console's input ends, the window closes), which
    // aborts the run. What is left must not be cut, or the next run would show the notes just
    // shown once more: it is one bounded phone command, it runs to its end whatever the abort,
    // and the program waits for it before it exits. An abort asked for meanwhile is kept.
    bool aborted = false;
    // A named filter holding a plain pointer: g++ 12 destroys a temporary in a co_await twice.
    const auto keep_abort = [flag = &aborted](asio::cancellation_type requested) {
        if (requested != asio::cancellation_type::none) *flag = true;
        return asio::cancellation_type::none;
    };
    co_await asio::this_coro::reset_cancellation_state(keep_abort);
    // The notes have been shown: the folders of apps confirmed back can go, the names kept for
    // the notes with them. Any other folder may be an app's last copy.
    co_await restore::remove_confirmed_backups(runner_, serial, state);
    co_await asio::this_coro::reset_cancellation_state(asio::enable_terminal_cancellation());
    co_return !aborted;
}

namespace {

std::string_view outcome_name(device_owner::DeviceOwnerOutcome::Kind kind) {
    using Kind = device_owner::DeviceOwnerOutcome::Kind;
    switch (kind) {
        case Kind::Finished: return "finished";
        case Kind::RerunClearance: return "rerunClearance";
        case Kind::AwaitRetryDecision: return "awaitRetryDecision";
        case Kind::PhoneBlocked: return "phoneBlocked";
        case Kind::MakerRefused: return "makerRefused";
    }
    return "unknown";
}

}  // namespace

asio::awaitable<void> Provisioner::wait_for_phone(const std::string& serial,
                                                  accounts::CleanupState& state,
                                                  std::optional<accounts::RunRefusal> refusal) {
    std::optional<CheckItem> held;
    if (refusal) {
        run_log::note("refusal", {{"code", adb::refusal_code_name(refusal->refusal)},
                                  {"subject", refusal->subject}});
        held = refusal_item(*refusal, state.maker);
    }
    auto ready = co_await wait_until_phone_ready(runner_, launcher_, events_,
                                                 shared_.phone_recheck, serial, std::move(held));
    state.maker = ready.maker;
    state.confirms_installs = ready.confirms_installs;
    if (launcher_.took_install(serial)) state.installs_accepted = true;
}

asio::awaitable<void> Provisioner::run_provisioning(ProvisioningRequest request) {
    using Kind = device_owner::DeviceOwnerOutcome::Kind;
    std::string serial = request.serial;
    const std::set<std::string> allowed(request.options.selected_packages.begin(),
                                        request.options.selected_packages.end());
    accounts::CleanupState state;
    for (auto& [package, label] : launcher_.listed_labels(serial))
        state.app_labels.emplace(std::move(package), std::move(label));
    // A phone that adb's server loses (another program restarted it) is brought back for every
    // command of the run but those of the reboot wait, which brings it back its own way.
    auto keeper = std::make_shared<ConnectionKeeper>(runner_, bridge_, events_, request.identity);
    co_await keeper->keep(serial);

    // Nothing changes on the phone before it can be finished: the run waits here while the
    // maker's switches, another user or owner, or a missing launcher stand in the way. A ready
    // check has the launcher on the phone.
    co_await wait_for_phone(serial, state);

    // Apps an earlier run removed and never brought back (it was cancelled, timed out or the
    // wizard closed) still have their copies on the phone: this run restores them too.
    (void)co_await restore::pick_up_earlier_backups(runner_, serial, state);

    // The accounts only the operator can remove, as they stand before the clearance: a phone
    // that comes out clean had them removed by hand, and the result names them to sign in again.
    const auto by_hand = co_await read_operator_accounts(runner_, serial);

    for (;;) {
        // The operator confirms on the accounts screen ("Devam Et"), on every pass. The signal is
        // in its slot before "ready" shows the button: an answer sent the moment "ready" arrives
        // finds it there.
        auto signal = one_shot_signal();
        std::optional<SignalSender> resume(std::move(signal.first));
        // Built in a variable first: g++ 12 frees a temporary passed into a coroutine twice.
        std::function<void()> before_ready = [&] {
            auto replaced = shared_.accounts_cleared.store(std::move(*resume));
        };
        bool needs_reboot =
            co_await clearance_.run_account_cleanup(serial, allowed, state, std::move(before_ready));
        if (auto refusal = state.take_refusal()) {
            co_await wait_for_phone(serial, state, std::move(refusal));
            continue;
        }
        if (needs_reboot) {
            keeper->pause();
            auto back = co_await reboot_and_reconnect(serial, request.identity);
            run_log::note("reboot", {{"serial", serial}, {"backAs", back ? nlohmann::ordered_json(*back) : nullptr}});
            if (!back) co_return;
            serial = std::move(*back);
            co_await keeper->keep(serial);
            continue;
        }
        // A signal dropped unanswered belongs to a run that is being stopped.
        auto resumed = co_await signal.second.receive();
        if (!resumed) co_return;

        // Likewise the retry choice: its channel is in the slot before the failure is shown.
        auto channel = one_shot<bool>();
        std::optional<OneShotSender<bool>> retry(std::move(channel.first));
        std::function<void()> before_error = [&] {
            auto replaced = shared_.device_owner_retry.store(std::move(*retry));
        };
        auto outcome = co_await setup_.run_device_owner_setup(serial, request.options, state,
                                                              std::move(before_error));
        run_log::note("deviceOwner", {{"result", outcome_name(outcome.kind)}});
        if (outcome.kind == Kind::Finished) {
            // A phone that is not locked down waits for "Tekrar Dene", which applies again what
            // it lacks and shows the result again, until nothing is missing. The signal is in its
            // slot before the result shows the button.
            for (;;) {
                auto reapply = one_shot_signal();
                if (!outcome.lockdown.complete()) {
                    auto replaced = shared_.lockdown_reapply.store({serial, std::move(reapply.first)});
                }
                emit_done(outcome, state, by_hand, request.unshown);
                // The result shown again after a reapply keeps its notes: they are the run's.
                if (!co_await finish_uncut(serial, state)) co_return;
                if (outcome.lockdown.complete()) co_return;
                // cancel_provisioning drops the signal unanswered: the run ends here.
                auto asked = co_await reapply.second.receive();
                if (!asked) co_return;
                outcome.lockdown = co_await setup_.reapply_lockdown(serial, request.options,
                                                                    outcome.lockdown);
            }
        }
        if (outcome.kind == Kind::MakerRefused) {
            // The refusal has been shown with the notes: as after a result.
            (void)co_await finish_uncut(serial, state);
            co_return;
        }
        if (outcome.kind == Kind::RerunClearance) continue;
        if (outcome.kind == Kind::PhoneBlocked) {
            // Not an error: the phone check says what to turn on, and the run goes on by itself
            // from the clearance (which finds an account the maker's switch asked for) once the
            // phone takes the command again.
            co_await wait_for_phone(serial, state, state.take_refusal());
            continue;
        }

        // cancel_provisioning drops the channel unanswered: the run ends here, before it
        // touches the phone again.
        auto choice = co_await channel.second.receive();
        if (!choice) co_return;
        const bool with_reboot = *choice;
        if (with_reboot) {
            state.orphan_reboot_done = true;
            keeper->pause();
            auto back = co_await reboot_and_reconnect(serial, request.identity);
            run_log::note("reboot", {{"serial", serial}, {"backAs", back ? nlohmann::ordered_json(*back) : nullptr}});
            if (!back) co_return;
            serial = std::move(*back);
            co_await keeper->keep(serial);
        }
    }
}

}  // namespace tavelle::provision
