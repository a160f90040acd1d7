// The clearance run: safety-net backup, then scan -> pass -> rescan until the phone is clean.
// A pass acts at most once on each owner per step; what survives every step ends on the
// operator's list (its app is still there) or on the orphan list (its app is gone).
#include "accounts/cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "accounts/backup.hpp"
#include "accounts/diagnostics.hpp"
#include "accounts/scan.hpp"
#include "launcher/names.hpp"
#include "lib/core_texts.hpp"
#include "lib/phone_wait.hpp"
#include "lib/run_log.hpp"
#include "lib/run_events.hpp"
#include "runtime/wait.hpp"

namespace tavelle::accounts {

using adb::argv;
using namespace std::chrono_literals;

namespace {

using texts::kAccountListBent;
using texts::kCleaning;
using texts::kPhoneSilentOnAccounts;
using texts::kPhoneSilentOnPackages;
using texts::kPhoneSilentOnUsers;
using texts::kReady;
using texts::kRebootForOrphans;
using texts::kRemoveTheseAccounts;
using texts::kRemoveThisAccount;
using texts::kScanning;

// A phone that answers with no account is asked again this often, this far apart, before it
// counts as clean: a dump read while the account service starts up can come back empty. The
// re-checks end as soon as a dump is the service's own settled answer for the owner (its section
// whole, its authenticators loaded): an empty text, an error or "services not loaded" is not.
constexpr int kEmptyRechecks = 3;
constexpr auto kEmptyRecheckPause = 800ms;
// A phone that dropped off the list gets this long to come back before the next scan; so does one
// whose package lists could not be read.
constexpr auto kVanishedPause = 3s;
// A package list is read this often, kEmptyRecheckPause apart, before a pass gives up on it.
constexpr int kListReads = 3;
// While the operator removes accounts by hand: look again at least this often, and start a fresh
// scan after this long without change.
constexpr auto kOperatorPoll = 3s;
constexpr auto kOperatorDeadline = 180s;
// A question the phone leaves unanswered (its users, its package lists) is asked again every few
// seconds for as long as it takes; after this long without an answer the operator is told what
// the phone does not answer and what to try, and the run's record notes it.
constexpr auto kUnansweredBound = 60s;

// A dump that can be read and holds no account.
bool is_clean(const AccountDump& seen) {
    return !seen.bent && !seen.unfinished && seen.accounts.empty();
}

bool contains(const std::vector<AccountRecord>& accounts, const AccountRecord& account) {
    return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

// The names of the accounts in `waiting` that are no longer on the phone.
std::vector<std::string> names_gone(const std::vector<AccountRecord>& waiting,
                                    const std::vector<AccountRecord>& present) {
    std::vector<std::string> gone;
    for (const auto& account : waiting) {
        if (!contains(present, account)) gone.push_back(account.name);
    }
    return gone;
}

// The same as the accounts screen labelled them, which is how a result names accounts to sign in
// to again.
std::vector<std::string> labels_gone(const std::vector<AccountRecord>& waiting,
                                     const std::vector<AccountRecord>& present,
                                     const AuthenticatorMap& authenticators) {
    std::vector<std::string> gone;
    for (const auto& account : waiting) {
        if (!contains(present, account)) gone.push_back(account_row(account, authenticators).label);
    }
    return gone;
}

std::vector<AccountRow> rows_of(const std::vector<AccountRecord>& accounts,
                                const AuthenticatorMap& authenticators, const AppLabels& labels) {
    std::vector<AccountRow> rows;
    rows.reserve(accounts.size());
    for (const auto& account : accounts)
        rows.push_back(account_row(account, authenticators, &labels));
    return rows;
}

}  // namespace

namespace {

// The phone refused `pm clear` of `owner` (the maker's switch). The first time, and only while
// the phone has not shown that it takes installs (after which the app may be removed and put
// back as any other), the run is sent to the phone check, and the clearing is tried once more
// when it comes back; after a second refusal the app is left alone.
void refused_clear(const std::string& owner, adb::Refusal refusal, CleanupState& state) {
    const bool first = state.clear_refused.insert(owner).second;
    diagnostic(fmt::format("[cleanup] {}: pm clear telefon tarafından reddedildi ({}); yeniden "
                           "gönderilmiyor.\n",
                           owner, adb::refusal_code_name(refusal)));
    if (!first || state.installs_accepted) return;
    state.clear_attempted.erase(owner);
    state.refusal = RunRefusal{refusal, adb::RefusedCommand::Clear, owner};
}

}  // namespace

struct Clearance::Pass {
    // The package lists could not be read: the pass did nothing, and the phone is scanned again.
    bool lists_unread = false;
    AuthenticatorMap authenticators;
    std::set<std::string> installed;
    std::set<std::string> system_image;
    std::vector<AccountRecord> operator_list;
    std::vector<AccountRecord> orphan_list;
    // Owner -> the names of its accounts in this pass's dump.
    std::map<std::string, std::vector<std::string>> owner_names;
    bool acted = false;
};

Clearance::Clearance(adb::AdbRunner& runner, adb::DeviceBridge& bridge, const Events& events,
                     Notify& recheck, paths::Layout layout)
    : runner_(runner),
      bridge_(bridge),
      events_(events),
      recheck_(recheck),
      layout_(std::move(layout)) {}

void Clearance::emit(std::string_view phase, std::string_view message,
                     const std::vector<AccountRow>& rows, bool rechecked) const {
    emit_account_scan_update(events_, phase, message, rows, rechecked);
}

namespace {

// Adds the names that are not there yet, keeping the order.
void note_names(std::vector<std::string>& names, const std::vector<std::string>& more) {
    for (const auto& name : more) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
}

}  // namespace

asio::awaitable<bool> Clearance::run_account_cleanup(std::string serial,
                                                     std::set<std::string> allowed,
                                                     CleanupState& state,
                                                     std::function<void()> before_ready) {
    auto& clock = runner_.runtime().clock();
    // Since when the phone has left a question unanswered, and what the operator was told.
    std::optional<decltype(clock.now())> unanswered_since;
    std::string_view told;
    auto unanswered = [&](std::string_view question, std::string_view sentence) {
        if (!unanswered_since) unanswered_since = clock.now();
        if (!told.empty() || clock.now() - *unanswered_since < kUnansweredBound) return;
        told = sentence;
        const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *unanswered_since);
        run_log::note("phoneNotAnswering", {{"question", question}, {"seconds", waited.count()}});
        diagnostic(fmt::format("[cleanup] telefon {} sn'dir {} sorusuna yanıt vermiyor; "
                               "denemeye devam ediliyor.\n",
                               waited.count(), question));
        emit(run_events::account_scan::kScanning, told);
    };
    auto answered = [&] {
        unanswered_since.reset();
        told = {};
    };

    while (true) {
        if (!state.safety_backup_done) {
            co_await safety_net(serial, allowed, state);
            if (!state.safety_backup_done) {
                // Nothing is removed before the kept apps are safe.
                unanswered("packages", kPhoneSilentOnPackages);
                co_await clock.sleep(kVanishedPause);
                continue;
            }
            answered();
        }
        // While the phone leaves a question unanswered, the screen says so instead.
        emit(run_events::account_scan::kScanning, told.empty() ? kScanning : told);
        std::optional<std::set<int>> users;
        auto seen = co_await look(serial, users);
        if (seen && is_clean(seen->read)) {
            // Its reads are the dumps themselves, at today's pace: a phone that never answers
            // whole gets the same four dumps.
            const auto started = clock.now();
            int i = 0;
            for (; i < kEmptyRechecks && seen && is_clean(seen->read) && !seen->read.owner_whole;
                 ++i) {
                co_await clock.sleep(kEmptyRecheckPause);
                seen = co_await look(serial, users);
            }
            phone_wait::note("accountsEmpty", clock.now() - started,
                             kEmptyRechecks * kEmptyRecheckPause,
                             !seen || !is_clean(seen->read) || seen->read.owner_whole);
        }
        if (!seen) {
            // Without the users the dump cannot be told from a bent one, nor taken for one.
            diagnostic("[cleanup] kullanıcı listesi okunamadı; hesaplara dokunulmadan yeniden "
                       "taranacak.\n");
            unanswered("users", kPhoneSilentOnUsers);
            co_await clock.sleep(kVanishedPause);
            continue;
        }

        if (seen->read.unfinished) {
            // The phone's account service took too long: the later users' accounts are missing.
            diagnostic("[cleanup] hesap dökümü zaman aşımıyla yarıda kesildi; yeniden "
                       "taranacak.\n");
            unanswered("accounts", kPhoneSilentOnAccounts);
            co_await clock.sleep(kVanishedPause);
            continue;
        }

        if (is_clean(seen->read)) {
            // An unreachable phone also answers with no account: only a phone that is listed
            // counts as clean.
            bool online = co_await bridge_.is_device_online(serial);
            if (!online) {
                (void)co_await bridge_.confirm_online(serial);
                co_await clock.sleep(kVanishedPause);
                continue;
            }
            // A list that cannot be read drops nothing: restoring an app that is still there
            // costs time, dropping one that is gone would lose it.
            auto installed = (co_await list_user_packages(runner_, serial)).value_or(
                std::set<std::string>());
            for (auto it = state.backups.begin(); it != state.backups.end();) {
                if (installed.contains(it->first)) {
                    diagnostic(fmt::format(
                        "[cleanup] {}: hâlâ kurulu, restore'a gerek yok (yedek atlandı).\n",
                        it->first));
                    it = state.backups.erase(it);
                } else {
                    ++it;
                }
            }
            // Another user's accounts are beyond the owner's commands and no blocker of this
            // clearance; they are named here so that the log says why they are still there.
            for (const auto& account : seen->read.other_users_accounts) {
                diagnostic(fmt::format("[cleanup] kullanıcı {} hesabı {}: başka bir kullanıcının, "
                                       "dokunulmadı.\n",
                                       account.user, quoted_form(account.name)));
            }
            // Whatever answers "ready" (the operator's "Devam Et") is in place before it is sent.
            if (before_ready) before_ready();
            emit(run_events::account_scan::kReady, kReady);
            co_return false;
        }

        if (seen->read.bent) {
            answered();
            // Its lines may pose as any app's accounts: no account of it is acted on, and the
            // operator removes them all by hand.
            diagnostic("[cleanup] hesap dökümü beklenen biçimde değil (bir hesap adı satır kırıyor "
                       "olabilir); hiçbir hesaba dokunulmadan elle kaldırılması istenecek.\n");
            co_await wait_for_operator(serial, seen->read.accounts, {}, state.app_labels,
                                       Waiting::BentDump, users);
            continue;
        }

        Pass done = co_await pass(serial, seen->read, state);
        if (state.refusal) co_return false;
        if (done.lists_unread) {
            diagnostic("[cleanup] paket listesi okunamadı; hesaplara dokunulmadan yeniden "
                       "taranacak.\n");
            unanswered("packages", kPhoneSilentOnPackages);
            co_await clock.sleep(kVanishedPause);
            continue;
        }
        answered();
        if (done.acted) continue;
        if (!done.operator_list.empty()) {
            co_await wait_for_operator(serial, done.operator_list, done.authenticators,
                                       state.app_labels, Waiting::OperatorAccounts, users);
            continue;
        }
        if (!done.orphan_list.empty() && !state.orphan_reboot_done) {
            state.orphan_reboot_done = true;
            emit(run_events::account_scan::kCleaning, kRebootForOrphans);
            co_return true;
        }
        if (!done.orphan_list.empty()) {
            co_await wait_for_operator(serial, done.orphan_list, done.authenticators,
                                       state.app_labels, Waiting::Orphans, users);
        }
    }
}

asio::awaitable<std::optional<Clearance::PackageLists>> Clearance::read_package_lists(
    const std::string& serial) {
    auto& clock = runner_.runtime().clock();
    std::optional<PackageLists> without_launcher;
    int answered_without_launcher = 0;
    for (int read = 0; read < kListReads; ++read) {
        if (read > 0) co_await clock.sleep(kEmptyRecheckPause);
        auto user = co_await list_user_packages(runner_, serial);
        auto system = co_await list_system_packages(runner_, serial);
        if (!user || !system) continue;
        // The launcher is installed before the clearance runs: a list without it was cut short.
        if (user->contains(std::string(launcher::kPackage))) {
            co_return PackageLists{std::move(*user), std::move(*system)};
        }
        ++answered_without_launcher;
        without_launcher = PackageLists{std::move(*user), std::move(*system)};
    }
    // Every read answered and none named the launcher: its install failed, and the lists are what
    // the phone has (the activation will say what went wrong).
    if (answered_without_launcher == kListReads) co_return without_launcher;
    co_return std::nullopt;
}

asio::awaitable<void> Clearance::safety_net(const std::string& serial,
                                            const std::set<std::string>& allowed,
                                            CleanupState& state) {
    auto lists = co_await read_package_lists(serial);
    if (!lists) co_return;
    for (const auto& package : allowed) {
        if (!lists->user.contains(package) || state.backups.contains(package)) continue;
        auto copies = co_await backup_apk(runner_, serial, package);
        if (copies.empty()) {
            continue;
        }
        state.backups[package] = BackupEntry{std::move(copies), {}};
        state.backed_up_packages.insert(package);
        diagnostic(fmt::format("[cleanup] {}: güvenlik-ağı yedeği alındı (başlangıç).\n", package));
        // The new backup replaced the folder an earlier run left for a note it never showed:
        // the names go back beside the copies, so that a run cut off now still leaves them.
        if (auto noted = state.notes_on_phone.find(package); noted != state.notes_on_phone.end()) {
            (void)co_await write_account_names(runner_, serial, package, noted->second);
        }
    }
    state.safety_backup_done = true;
}

asio::awaitable<std::optional<std::set<int>>> Clearance::read_users(const std::string& serial) {
    auto& clock = runner_.runtime().clock();
    for (int read = 0; read < kListReads; ++read) {
        if (read > 0) co_await clock.sleep(kEmptyRecheckPause);
        if (auto users = co_await list_users(runner_, serial)) co_return users;
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<Clearance::Look>> Clearance::look(
    const std::string& serial, std::optional<std::set<int>>& users) {
    std::string dump = co_await dump_accounts(runner_, serial);
    // Every phone has user 0: a dump of it alone needs no list of users.
    if (!users && names_other_users(dump)) {
        users = co_await read_users(serial);
        if (!users) co_return std::nullopt;
    }
    auto read = read_account_dump(dump, users.value_or(std::set<int>{0}));
    co_return Look{std::move(dump), std::move(read)};
}

asio::awaitable<Clearance::Pass> Clearance::pass(const std::string& serial,
                                                 const AccountDump& seen, CleanupState& state) {
    const auto& accounts = seen.accounts;
    Pass pass;
    pass.authenticators = seen.authenticators;
    // Both lists are read once for the whole pass: a later account of an owner sees what the
    // pass did to the earlier one through the state's sets, not through the phone. A list that
    // failed would make every app look removed (every account an orphan) or no app part of the
    // system image: the pass then acts on nothing.
    auto lists = co_await read_package_lists(serial);
    if (!lists) {
        pass.lists_unread = true;
        co_return pass;
    }
    pass.installed = std::move(lists->user);
    pass.system_image = std::move(lists->system);

    std::vector<std::pair<AccountRecord, std::string>> owned;
    for (const auto& account : accounts) {
        auto kind = classify_account(account, pass.authenticators, pass.system_image);
        if (kind.operator_only) {
            pass.operator_list.push_back(account);
            continue;
        }
        // Clearing or removing an app signs the person out of every account it owns.
        auto& names = pass.owner_names[kind.owner];
        note_names(names, {account.name});
        owned.emplace_back(account, std::move(kind.owner));
    }
    for (const auto& [account, owner] : owned) {
        bool installed = pass.installed.contains(owner);
        co_await act_on_app_account(serial, account, owner, installed, state, pass);
        // A refusal stops the pass: the phone is to be seen to first.
        if (state.refusal) break;
    }
    co_return pass;
}

asio::awaitable<void> Clearance::act_on_app_account(const std::string& serial,
                                                    const AccountRecord& account,
                                                    const std::string& owner, bool installed,
                                                    CleanupState& state, Pass& pass) {
    if (installed && !state.clear_attempted.contains(owner)) {
        emit(run_events::account_scan::kCleaning, kCleaning);
        auto cleared = co_await clear_app_data(runner_, serial, owner);
        state.clear_attempted.insert(owner);
        if (cleared.ok) {
            note_names(state.cleared_accounts[owner], pass.owner_names[owner]);
        } else if (cleared.refusal) {
            refused_clear(owner, *cleared.refusal, state);
        } else {
            diagnostic(fmt::format(
                "[cleanup] {}: pm clear başarısız - kaldırma basamağına düşülecek\n", owner));
        }
        // `accounts`: every account of the app the clearing signed out, for whoever reads the
        // record after a run that never showed its result.
        nlohmann::ordered_json fact = {{"package", owner}, {"account", account.name},
                                       {"ok", cleared.ok}};
        if (cleared.ok) fact["accounts"] = state.cleared_accounts[owner];
        if (cleared.refusal) fact["refusal"] = adb::refusal_code_name(*cleared.refusal);
        run_log::note("appCleared", fact);
        pass.acted = true;
        co_return;
    }

    if (installed && !state.uninstall_attempted.contains(owner) &&
        state.clear_refused.contains(owner) && !state.installs_accepted) {
        // The phone refused the clearing and has not shown that it takes installs from the
        // computer: a removed app might never come back (a Xiaomi phone without "Install via
        // USB" refuses every reinstall). The app stays; its account is the operator's.
        diagnostic(fmt::format("[cleanup] {}: veri silme reddedildi ve telefonun geri kurulumu "
                               "kabul ettiği görülmedi; uygulama kaldırılmıyor.\n",
                               owner));
        state.uninstall_attempted.insert(owner);
        pass.operator_list.push_back(account);
        co_return;
    }

    if (installed && !state.uninstall_attempted.contains(owner)) {
        auto entry = state.backups.find(owner);
        if (entry == state.backups.end()) {
            emit(run_events::account_scan::kCleaning, kCleaning);
            auto copies = co_await backup_apk(runner_, serial, owner);
            if (copies.empty()) {
                // Without a complete backup the app would be lost for good: it stays, and its
                // account is the operator's, like that of an app that cannot be removed.
                state.uninstall_attempted.insert(owner);
                pass.operator_list.push_back(account);
                co_return;
            }
            entry = state.backups.insert_or_assign(owner, BackupEntry{std::move(copies), {}}).first;
            state.backed_up_packages.insert(owner);
        }
        // A kept app saved by the safety net is not copied again, but the accounts that take it
        // away are noted, so that the person is told to sign in again after the restore. They go
        // into the app's backup folder too, before the app is removed: whoever restores the app
        // later, this run or another one, finds them there.
        note_names(entry->second.accounts, pass.owner_names[owner]);
        // An earlier run's note for the app that was never shown is kept with it, in its folder
        // as well: the backup above replaced the folder that held it.
        if (auto noted = state.notes_on_phone.find(owner); noted != state.notes_on_phone.end()) {
            note_names(entry->second.accounts, noted->second);
        }
        (void)co_await write_account_names(runner_, serial, owner, entry->second.accounts);

        emit(run_events::account_scan::kCleaning, kCleaning);
        auto removed = co_await uninstall_app(runner_, serial, owner);
        state.uninstall_attempted.insert(owner);
        // `accounts`: the names kept with the app's copy on the phone.
        run_log::note("appRemoved", {{"package", owner},
                                     {"account", account.name},
                                     {"ok", removed.ok},
                                     {"accounts", entry->second.accounts}});
        if (!removed.ok) {
            diagnostic(fmt::format("[cleanup] {}: otomatik kaldırma başarısız oldu: {}\n", owner,
                                   quoted_form(removed.answer)));
        }
        pass.acted = true;
        co_return;
    }

    if (installed) {
        pass.operator_list.push_back(account);
        co_return;
    }

    if (!state.helper_attempted.contains(owner)) {
        emit(run_events::account_scan::kCleaning, kCleaning);
        auto helper = co_await claim_orphan_account(runner_, serial, account,
                                                    state.helper_installed, layout_,
                                                    state.confirming(events_));
        if (helper.installed_now) state.installs_accepted = true;
        if (helper.refusal) {
            // Tried again, helper and all, once the phone takes installs.
            diagnostic(fmt::format("[cleanup] yardımcı uygulamanın kurulumu telefon tarafından "
                                   "reddedildi ({}).\n",
                                   adb::refusal_code_name(*helper.refusal)));
            state.refusal = RunRefusal{*helper.refusal, adb::RefusedCommand::Install,
                                       std::string(launcher::kHelperPackage)};
            pass.acted = true;
            co_return;
        }
        state.helper_attempted.insert(owner);
        pass.acted = true;
        co_return;
    }
    pass.orphan_list.push_back(account);
}

asio::awaitable<void> Clearance::wait_for_operator(const std::string& serial,
                                                   const std::vector<AccountRecord>& waiting,
                                                   const AuthenticatorMap& authenticators,
                                                   const AppLabels& labels, Waiting what,
                                                   std::optional<std::set<int>>& users) {
    auto& clock = runner_.runtime().clock();
    const bool orphans = what == Waiting::Orphans;
    const auto message = what == Waiting::BentDump
                             ? kAccountListBent
                             : (orphans ? kRemoveThisAccount : kRemoveTheseAccounts);
    const auto rows = rows_of(waiting, authenticators, labels);
    emit(run_events::account_scan::kWaitingManual, message, rows);
    if (!orphans) {
        // An orphaned account does not show in the account settings; the others do.
        (void)co_await runner_.adb_device(
            serial, argv("shell", "am", "start", "-a", "android.settings.SYNC_SETTINGS"), 15);
    }

    auto deadline = clock.now() + kOperatorDeadline;
    while (clock.now() < deadline) {
        const bool asked = co_await wait_for(recheck_, clock, kOperatorPoll);
        auto seen = co_await look(serial, users);
        // A look that could not be read changes nothing (nor does a dump cut off by its time-out);
        // a dump that turned bent is the next scan's to show, and says nothing about what the
        // operator removed.
        if (!seen || seen->read.unfinished) continue;
        if (what != Waiting::BentDump && seen->read.bent) co_return;
        // The lines of a bent dump stand for its accounts: they are what the operator was shown.
        const auto now_present =
            what == Waiting::BentDump ? account_lines(seen->dump) : seen->read.accounts;
        bool still_there;
        if (what == Waiting::BentDump) {
            // Until the dump can be read again: then the next pass sees what is left.
            still_there = seen->read.bent;
        } else if (orphans) {
            still_there = !now_present.empty();
        } else {
            still_there = std::any_of(waiting.begin(), waiting.end(), [&](const auto& account) {
                return contains(now_present, account);
            });
        }
        if (!still_there) {
            run_log::note("accountsRemovedByHand",
                          {{"accounts", names_gone(waiting, now_present)},
                           {"labels", labels_gone(waiting, now_present, authenticators)}});
        }
        if (!still_there) co_return;
        // The operator's "Şimdi kontrol et" looked and found the accounts still there: the
        // screen says that it did, or the button would seem to do nothing.
        if (asked) emit(run_events::account_scan::kWaitingManual, message, rows, true);
    }
}

}  // namespace tavelle::accounts
