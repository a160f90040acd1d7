// The clearance run, the backup and the removal actions against the phone simulator through the
// real runner. Pauses run on a clock that skips ahead whenever no adb process is running, so the
// 180-second operator wait takes no real time; the journal tells which commands reached the phone.

#include "accounts/cleanup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "accounts/backup.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_log.hpp"
#include "support/test_support.hpp"

namespace tavelle::accounts {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Event {
    std::string phase;
    std::string message;
    json accounts;
    Clock::time_point at;
    bool rechecked = false;  // the event's "rechecked"
};

constexpr std::string_view kPlural =
    "Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar'da tek tek açıp \"Hesabı kaldır\"a "
    "dokun. Bittiğinde aşağıdaki \"Şimdi kontrol et\"e bas — gerisini biz hallederiz.";
constexpr std::string_view kSingular =
    "Yukarıda gördüğün hesabı telefonda açıp \"Hesabı kaldır\"a dokun, sonra aşağıdaki "
    "\"Şimdi kontrol et\"e bas.";
// Comes with a "cleaning" event that has an empty account list, just before a run that returns
// true to ask for the reboot.
constexpr std::string_view kRebootText =
    "Öksüz hesap izleri kaldı — telefon yeniden başlatılıp temizlenecek…";

// What `dumpsys account` prints on a phone without accounts.
constexpr std::string_view kEmptyDump =
    "User UserInfo{0:Owner:c13}:\\n  Accounts: 0\\n\\n  RegisteredServicesCache: 0 services\\n";

class ClearanceTest : public ::testing::Test, protected testing::PhoneRig {
  protected:
    // Members are built in the order they are declared, so the bridge, the events and the recheck
    // signal must stay above the clearance that receives them.
    adb::DeviceBridge bridge{runner};
    Events events;
    Notify recheck;
    Clearance clearance{runner, bridge, events, recheck, dir.path()};
    // Belongs to the fixture and not to one run, so a second run() in the same test goes on from
    // the flags of the first, as it does after a reboot. A test that wants a fresh phone must
    // reset it.
    CleanupState state;

    // Guards seen, which the clearance's thread fills while the test's thread may read it.
    std::mutex mutex;
    std::vector<Event> seen;
    // Called for every event, on the clearance's own thread, after it is recorded.
    std::function<void(const Event&)> on_event;
    TaskHandle handle;

    void SetUp() override {
        ::testing::internal::CaptureStderr();
        events.listen([this](std::string_view name, const nlohmann::ordered_json& payload) {
            if (name != "account-scan-update") return;
            Event e{payload.at("phase"), payload.at("message"), json(payload.at("accounts")),
                    clock->now(), payload.value("rechecked", false)};
            // The keys in the order the page reads them; "rechecked" only when true.
            std::vector<std::string> keys;
            for (const auto& item : payload.items())
                keys.push_back(item.key());
            std::vector<std::string> expected{"phase", "message", "accounts"};
            if (e.rechecked) expected.push_back("rechecked");
            EXPECT_EQ(keys, expected);
            if (payload.contains("rechecked")) { EXPECT_EQ(payload["rechecked"], true); }
            {
                std::lock_guard lock(mutex);
                seen.push_back(e);
            }
            if (on_event) on_event(e);
        });
    }
    void TearDown() override { stderr_text += ::testing::internal::GetCapturedStderr(); }

    std::string stderr_text;
    // Reading the captured text ends the capture, so it is started again at once. The text is
    // collected in stderr_text, and a second call still returns what the first one saw.
    std::string diagnostics() {
        stderr_text += ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return stderr_text;
    }

    // The launcher is installed before the clearance runs: every phone here has it.
    void phone(const json& device, const json& faults = json::array()) {
        // Works on a copy, so a device description used by several cases does not gather launcher
        // entries.
        json d = device;
        d["serial"] = "R1";
        if (!d.contains("packages")) d["packages"] = json::array();
        d["packages"].push_back({{"package", "com.quendar.launcher"}, {"label", "Tavelle"}});
        json scenario = {{"devices", json::array({d})}, {"faults", faults}};
        testing::install_phone_sim(dir.path(), scenario.dump());
    }

    // Runs the clearance to its end, or until on_event aborts it; nullopt when aborted.
    std::optional<bool> run(std::set<std::string> allowed = {}) {
        // Shared with the callback, because the outcome may still arrive after run() has given up
        // at its time limit and returned.
        auto promise = std::make_shared<std::promise<TaskOutcome<bool>>>();
        auto future = promise->get_future();
        handle = spawn(runtime, clearance.run_account_cleanup("R1", std::move(allowed), state),
                       [promise](TaskOutcome<bool> r) { promise->set_value(std::move(r)); });
        // Measured in real time on purpose. The simulated clock may stand still or skip minutes
        // ahead, so it cannot tell a run that hangs.
        auto limit = std::chrono::steady_clock::now() + 120s;
        while (future.wait_for(20ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > limit) {
                handle.abort();
                ADD_FAILURE() << "the clearance did not end";
                return std::nullopt;
            }
            // Acts only when abort_in_first_wait has armed it; -1 means off. If the waiting event
            // came after 1 dump, the abort follows once the journal shows 2. The value goes back
            // to -1 so that the abort is sent once.
            if (dumps_before_wait >= 0 &&
                count_lines("shell dumpsys account") > dumps_before_wait) {
                dumps_before_wait = -1;
                handle.abort();
            }
        }
        auto r = future.get();
        if (!r) {
            // An abort is an expected end and gives nullopt quietly. Another error also gives
            // nullopt, but is recorded as a failure with its text first.
            EXPECT_TRUE(r.error().aborted) << r.error().what;
            return std::nullopt;
        }
        // True means that the clearance wants the phone rebooted before it goes on, false that the
        // phone is ready.
        return *r;
    }

    // Ends the run once the first operator wait has looked at the phone again, so that what the
    // wait does before its first look is in the journal.
    std::atomic<int> dumps_before_wait{-1};
    // Notes how many dumps the journal holds when the waiting event arrives. The loop in run()
    // compares against that number, so the abort comes from the test's thread and not from inside
    // the event.
    void abort_in_first_wait() {
        on_event = [this](const Event& e) {
            if (e.phase == "waitingManual")
                dumps_before_wait = count_lines("shell dumpsys account");
        };
    }

    // Aborts from inside the nth event of the given phase, so commands that would follow that
    // event may be missing from the journal. Use abort_in_first_wait where those commands matter.
    void abort_on_phase(std::string phase, int nth = 1) {
        // Kept behind a shared pointer because the hook's captures are read-only and the hook may
        // be copied; each copy has to count on the same number.
        auto count = std::make_shared<int>(0);
        on_event = [this, phase, nth, count](const Event& e) {
            if (e.phase == phase && ++*count == nth) handle.abort();
        };
    }

    std::vector<std::string> phases() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : seen)
            out.push_back(e.phase);
        return out;
    }
    // Returns copies in order of arrival, so the result stays usable while further events come in.
    std::vector<Event> events_of(std::string_view phase) {
        std::lock_guard lock(mutex);
        std::vector<Event> out;
        for (const auto& e : seen) {
            if (e.phase == phase) out.push_back(e);
        }
        return out;
    }

    // Each adb call as its arguments after `-s R1`.
    std::vector<std::vector<std::string>> calls() {
        std::vector<std::vector<std::string>> out;
        // The journal is read anew on each call, so the answer grows during a run and two calls
        // may differ.
        std::istringstream in(testing::sim_journal(dir.path()));
        for (std::string line; std::getline(in, line);) {
            // A line the simulator is still writing is left for the next look.
            auto entry = json::parse(line, nullptr, false);
            if (entry.is_discarded() || !entry.contains("argv")) continue;
            auto args = entry.at("argv").get<std::vector<std::string>>();
            // ["-s","R1","shell","pm"] becomes ["shell","pm"]. Calls without a serial, such as
            // "devices -l", stay whole.
            if (args.size() >= 2 && args[0] == "-s") args.erase(args.begin(), args.begin() + 2);
            out.push_back(std::move(args));
        }
        return out;
    }
    // The calls as "a b c" texts.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& args : calls()) {
            std::string joined;
            // Joining loses the borders between arguments that contain blanks. A test about
            // quoting has to look at calls() instead.
            for (const auto& a : args)
                joined += (joined.empty() ? "" : " ") + a;
            out.push_back(joined);
        }
        return out;
    }
    // Counts by prefix, so the start decides what is meant: "uninstall" finds adb's own uninstall
    // but not "shell pm uninstall", and "install " with its blank does not match either of them.
    int count_lines(std::string_view start) {
        int n = 0;
        for (const auto& l : lines()) {
            if (l.rfind(start, 0) == 0) ++n;
        }
        return n;
    }
    // Gives the position of the first matching call at or after from, or -1 when there is none.
    // Since -1 is smaller than each real position, an order check needs one index that is known to
    // exist.
    int index_of(std::string_view start, int from = 0) {
        auto all = lines();
        for (int i = from; i < static_cast<int>(all.size()); ++i) {
            if (all[i].rfind(start, 0) == 0) return i;
        }
        return -1;
    }

    // Reads the state the simulator keeps between adb calls, which shows what really changed on
    // the phone and not just what was asked of it.
    json sim_phone() {
        std::ifstream in(dir / "platform-tools" / "sim" / "state.json");
        return json::parse(in).at("phones").at("R1");
    }
    std::filesystem::path phone_file(std::string_view path) {
        // The leading slash has to go, because joining a path with an absolute one would drop the
        // left side. "/data/local/tmp" thus becomes "data/local/tmp" below the simulator's phone
        // folder.
        return dir / "platform-tools" / "sim" / "phone" / std::string(path).substr(1);
    }

    // Puts a helper package into the folder that the clearance was given as its last argument.
    // Whether that file exists decides if the helper can be tried at all, so tests without this
    // call run without a helper.
    void helper_apk_beside_us() {
        std::string command = "python3 '" + std::string(TAVELLE_SOURCE_DIR) +
                              "/tools/phone-sim/make_apk.py' '" +
                              (dir / "orphan-helper.apk").string() + "' com.quendar.accountsim";
        // Ends only this function when it fails; the calling test goes on without the file.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

AccountRecord account(std::string name, std::string type) {
    return AccountRecord{std::move(name), std::move(type)};
}

const json kWhatsApp = {{"package", "com.whatsapp"}, {"label", "WhatsApp"}};

TEST_F(ClearanceTest, APhoneWithoutAccountsIsReadyOnceTheAccountServiceAnswersWhole) {
    // An empty answer is looked at again, 0.8 s apart and three times at most, until the account
    // service itself answers for the owner with its authenticators loaded.
    struct Case {
        const char* name;
        // Dumps answered "Can't find service" before the whole ones.
        int missing;
        bool services_loaded;
        std::chrono::milliseconds ready_after;
        int dumps;
        std::string_view ended_by;
    };
    const Case cases[] = {
        {"whole at once", 0, true, 0ms, 1, "condition"},
        {"whole on the second look", 1, true, 800ms, 2, "condition"},
        {"whole on the last look", 3, true, 2400ms, 4, "condition"},
        {"never whole: as many looks as ever", 0, false, 2400ms, 4, "bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        state = {};
        json device = {{"packages", json::array({kWhatsApp, {{"package", "com.spotify.music"}}})}};
        if (!c.services_loaded) {
            device["users"] = json::array({{{"id", 0}, {"services_loaded", false}}});
        }
        json faults = json::array();
        if (c.missing > 0) {
            faults.push_back({{"match", {"shell", "dumpsys", "account"}},
                              {"action", "output"},
                              {"stdout", "Can't find service: account\n"},
                              {"times", c.missing}});
        }
        phone(device, faults);
        std::mutex noted_mutex;
        std::vector<nlohmann::ordered_json> noted;
        auto listener = run_log::facts().listen([&](std::string_view kind, const auto& fields) {
            if (kind != "waited") return;
            std::lock_guard lock(noted_mutex);
            noted.push_back(fields);
        });
        auto result = run({"com.whatsapp", "com.not.installed"});
        run_log::facts().unlisten(listener);
        ASSERT_EQ(result, false);

        EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "ready"}));
        auto ready = events_of("ready");
        EXPECT_EQ(ready[0].message, "Telefon hazır!");
        EXPECT_EQ(ready[0].accounts, json::array());
        EXPECT_EQ(events_of("scanning")[0].message, "Kontrol ediliyor…");
        EXPECT_EQ(ready[0].at - events_of("scanning")[0].at, c.ready_after);
        EXPECT_EQ(count_lines("shell dumpsys account"), c.dumps);
        EXPECT_EQ(count_lines("devices -l"), 1);
        std::lock_guard lock(noted_mutex);
        ASSERT_EQ(noted.size(), 1u);
        EXPECT_EQ(noted[0].value("wait", ""), "accountsEmpty");
        EXPECT_EQ(noted[0].value("endedBy", ""), c.ended_by);
        EXPECT_EQ(noted[0].value("ms", -1), c.ready_after.count());
        EXPECT_EQ(noted[0].value("boundMs", -1), 2400);
    }

    // The kept app was saved by the safety net, and its entry dropped because it is still there;
    // its folder stays known so that it can be removed later.
    EXPECT_TRUE(state.safety_backup_done);
    EXPECT_TRUE(state.backups.empty());
    EXPECT_EQ(state.backed_up_packages, (std::set<std::string>{"com.whatsapp"}));
    EXPECT_TRUE(std::filesystem::exists(
        phone_file("/data/local/tmp/tavelle_backup/com.whatsapp/base.apk")));
    auto log = diagnostics();
    EXPECT_NE(log.find("[cleanup] com.whatsapp: güvenlik-ağı yedeği alındı (başlangıç).\n"),
              std::string::npos);
    EXPECT_NE(log.find("[cleanup] com.whatsapp: hâlâ kurulu, restore'a gerek yok (yedek "
                       "atlandı).\n"),
              std::string::npos);
}

TEST_F(ClearanceTest, APhoneThatVanishesWhileItSeemsEmptyIsScannedAgain) {
    phone({}, json::array({{{"match", {"devices"}},
                            {"action", "vanish"},
                            {"serial", "R1"},
                            {"calls", 1},
                            {"times", 1}}}));
    auto result = run();
    ASSERT_EQ(result, false);
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "scanning", "ready"}));
    auto scans = events_of("scanning");
    // confirm_online's 0.6 s, then 3 s before the next scan, after the one whole dump.
    EXPECT_EQ(scans[1].at - scans[0].at, 600ms + 3s);
    EXPECT_EQ(count_lines("shell dumpsys account"), 2);
}

TEST_F(ClearanceTest, AGoogleAccountWaitsForTheOperatorAndTheRecheckEndsTheWaitAtOnce) {
    // The operator removes the account: every dump after the first shows none.
    phone({{"accounts", json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}}})}},
          json::array({{{"match", {"shell", "dumpsys", "account"}},
                        {"after", 1},
                        {"action", "output"},
                        {"stdout", json::parse("\"" + std::string(kEmptyDump) + "\"")}}}));
    // The clock stands still from the waiting event to the next scan: only the signal can end
    // the wait (a 3-second poll would never come, and the run would not end).
    auto hold = std::make_shared<std::optional<OutsideWork>>();
    on_event = [this, hold](const Event& e) {
        if (e.phase == "waitingManual") {
            hold->emplace(*clock);
            recheck.notify_one();  // "Şimdi kontrol et"
        } else if (e.phase == "scanning") {
            hold->reset();
        }
    };
    auto result = run();
    ASSERT_EQ(result, false);

    EXPECT_EQ(phases(),
              (std::vector<std::string>{"scanning", "waitingManual", "scanning", "ready"}));
    auto waiting = events_of("waitingManual")[0];
    EXPECT_EQ(waiting.message, kPlural);
    EXPECT_EQ(waiting.accounts, json::parse(R"j([{"label":"ali@gmail.com  (Google)",
                               "status":"inProgress"}])j"));
    EXPECT_FALSE(waiting.rechecked);
    EXPECT_EQ(events_of("scanning")[1].at, waiting.at);
    EXPECT_EQ(count_lines("shell am start -a android.settings.SYNC_SETTINGS"), 1);
    EXPECT_EQ(count_lines("shell pm clear"), 0);
}

// "Şimdi kontrol et" with the accounts still on the phone: the same waiting event comes again at
// once, marked as the answer to the re-check; the wait's own looks every 3 s send nothing.
TEST_F(ClearanceTest, ARecheckThatFindsTheAccountsStillThereSaysSo) {
    phone({{"accounts", json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}}})}});
    auto waits = std::make_shared<int>(0);
    auto hold = std::make_shared<std::optional<OutsideWork>>();
    on_event = [this, waits, hold](const Event& e) {
        if (e.phase != "waitingManual") return;
        ++*waits;
        if (*waits == 1) {
            hold->emplace(*clock);  // the clock stands still: only the re-check can wake the wait
            recheck.notify_one();
        } else if (*waits == 2) {
            hold->reset();
            recheck.notify_one();
        } else {
            handle.abort();
        }
    };
    EXPECT_EQ(run(), std::nullopt);
    auto all = events_of("waitingManual");
    ASSERT_EQ(all.size(), 3U);
    EXPECT_FALSE(all[0].rechecked);
    EXPECT_TRUE(all[1].rechecked);
    EXPECT_TRUE(all[2].rechecked);
    EXPECT_EQ(all[1].at, all[0].at) << "sent as soon as the look was read";
    for (const auto& e : all) {
        EXPECT_EQ(e.message, kPlural);
        EXPECT_EQ(e.accounts, all[0].accounts);
    }
}

// The accounts screen names an account's app as the phone's app list labelled it: a system
// image's mail app, "Posta", not "com.example.mail"; a Google account as "Google".
TEST_F(ClearanceTest, TheWaitNamesAccountsByTheirAppsLabels) {
    phone({{"packages", json::array({{{"package", "com.example.mail"}, {"system", true}}})},
           {"accounts", json::array({{{"name", "ali@posta"}, {"type", "com.example.mail"}},
                                     {{"name", "ali@gmail.com"}, {"type", "com.google"}}})}});
    state.app_labels = {{"com.example.mail", "Posta"}, {"com.google.android.gms", "Google Play hizmetleri"}};
    abort_in_first_wait();
    EXPECT_EQ(run(), std::nullopt);
    auto waiting = events_of("waitingManual");
    ASSERT_EQ(waiting.size(), 1U);
    std::vector<std::string> labels;
    for (const auto& row : waiting[0].accounts) labels.push_back(row["label"]);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"ali@posta  (Posta)", "ali@gmail.com  (Google)"}));
}

TEST_F(ClearanceTest, WithoutChangeFor180SecondsTheSameWaitingEventComesAgain) {
    phone({{"accounts", json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}}})}});
    // The second waiting event ends the run; without it the operator wait would repeat for as long
    // as the account is there.
    abort_on_phase("waitingManual", 2);
    EXPECT_EQ(run(), std::nullopt);
    auto waits = events_of("waitingManual");
    ASSERT_EQ(waits.size(), 2U);
    EXPECT_EQ(waits[0].message, waits[1].message);
    EXPECT_EQ(waits[0].accounts, waits[1].accounts);
    EXPECT_GE(waits[1].at - waits[0].at, 180s);
    // Leaves under 10 s for the new scan between the two waits.
    EXPECT_LT(waits[1].at - waits[0].at, 190s);
    EXPECT_EQ(phases(),
              (std::vector<std::string>{"scanning", "waitingManual", "scanning", "waitingManual"}));
    // One look every 3 s: 60 in 180 s, plus the two scans' dumps.
    EXPECT_EQ(count_lines("shell dumpsys account"), 62);
}

TEST_F(ClearanceTest, AnAppAccountThatSurvivesClearingIsBackedUpThenRemoved) {
    phone({{"packages", json::array({kWhatsApp})},
           {"accounts", json::array({{{"name", "+905551112233"},
                                      {"type", "com.whatsapp"},
                                      {"survives_clear", true}}})}});
    auto result = run();
    ASSERT_EQ(result, false);

    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "cleaning", "scanning", "cleaning",
                                                  "cleaning", "scanning", "ready"}));
    EXPECT_EQ(events_of("cleaning")[0].message, "Telefon hazırlanıyor, lütfen bekle…");
    int cleared = index_of("shell pm clear --user 0 'com.whatsapp'");
    int listed = index_of("shell pm path --user 0 'com.whatsapp'");
    int removed = index_of("uninstall com.whatsapp");
    ASSERT_GE(cleared, 0);
    EXPECT_GT(listed, cleared);
    EXPECT_GT(removed, listed);
    EXPECT_GT(index_of("shell dumpsys account", cleared), cleared);  // a scan between the passes

    ASSERT_TRUE(state.backups.contains("com.whatsapp"));
    const auto& entry = state.backups.at("com.whatsapp");
    EXPECT_EQ(entry.accounts, (std::vector<std::string>{"+905551112233"}));
    ASSERT_EQ(entry.apk_paths.size(), 1U);
    EXPECT_EQ(entry.apk_paths[0], "/data/local/tmp/tavelle_backup/com.whatsapp/base.apk");
    EXPECT_TRUE(std::filesystem::exists(phone_file(entry.apk_paths[0])));
    EXPECT_FALSE(sim_phone().at("installed").contains("com.whatsapp"));

    // Both the clearing and the removal signed the person out; the name went into the app's
    // backup folder before the app was removed.
    EXPECT_EQ(state.cleared_accounts.at("com.whatsapp"),
              (std::vector<std::string>{"+905551112233"}));
    EXPECT_EQ(testing::read_file(phone_file("/data/local/tmp/tavelle_backup/com.whatsapp/accounts.txt")),
              "\ntavelle-names 2\nname +905551112233\n");
    EXPECT_LT(index_of("shell printf"), removed);
    EXPECT_EQ(state.backed_up_packages, (std::set<std::string>{"com.whatsapp"}));
}

TEST_F(ClearanceTest, AnAppThatCannotBeRemovedLeavesItsAccountToTheOperator) {
    phone({{"packages", json::array({kWhatsApp})},
           {"uninstall_failures",
            {{"com.whatsapp",
              json::array({"DELETE_FAILED_INTERNAL_ERROR", "A", "B", "C", "D", "E"})}}},
           {"clear_failures", {{"com.whatsapp", json::array({"Failed", "Failed"})}}},
           {"accounts", json::array({{{"name", "+905551112233"}, {"type", "com.whatsapp"}}})}});
    abort_in_first_wait();
    EXPECT_EQ(run(), std::nullopt);

    auto waiting = events_of("waitingManual");
    ASSERT_EQ(waiting.size(), 1U);
    EXPECT_EQ(waiting[0].message, kPlural);
    EXPECT_EQ(waiting[0].accounts, json::parse(R"j([{"label":"+905551112233  (WhatsApp)",
                                                    "status":"inProgress"}])j"));
    EXPECT_EQ(count_lines("shell pm clear --user 0 'com.whatsapp'"), 2);
    EXPECT_EQ(count_lines("uninstall com.whatsapp"), 3);
    EXPECT_EQ(count_lines("shell pm uninstall --user 0 'com.whatsapp'"), 3);
    EXPECT_EQ(count_lines("shell am start -a android.settings.SYNC_SETTINGS"), 1);
    auto log = diagnostics();
    EXPECT_NE(log.find("[cleanup] com.whatsapp: pm clear başarısız - kaldırma basamağına "
                       "düşülecek\n"),
              std::string::npos);
    EXPECT_NE(log.find("[cleanup] com.whatsapp: otomatik kaldırma başarısız oldu: \"failed\"\n"),
              std::string::npos);
    EXPECT_TRUE(state.cleared_accounts.empty());  // the clearing failed: nobody signed out
}

// No Instagram package is installed, so the account is an orphan, and the simulated helper is told
// to fail on it. The first run ends with the reboot request. The second starts from the same state
// and must not install the helper, send the broadcast or ask for a reboot again.
TEST_F(ClearanceTest, AnOrphanTheHelperCannotRemoveAsksForOneRebootThenTheOperator) {
    helper_apk_beside_us();
    phone({{"accounts",
            json::array(
                {{{"name", "ali_v"}, {"type", "instagram.com"}, {"helper_can_remove", false}}})}});
    auto first = run();
    ASSERT_EQ(first, true);
    EXPECT_TRUE(state.orphan_reboot_done);
    EXPECT_EQ(state.helper_installed, HelperStatus::Installed);
    // Earlier cleaning events may belong to the helper's attempt; the request for the reboot is
    // the last one.
    auto request = events_of("cleaning").back();
    EXPECT_EQ(request.message, kRebootText);
    EXPECT_EQ(request.accounts, json::array());
    EXPECT_EQ(count_lines("install "), 1);
    EXPECT_EQ(count_lines("shell am broadcast"), 1);

    // The run after the reboot: the orphan goes to the operator, without the settings.
    abort_in_first_wait();
    EXPECT_EQ(run(), std::nullopt);
    auto waiting = events_of("waitingManual");
    ASSERT_EQ(waiting.size(), 1U);
    EXPECT_EQ(waiting[0].message, kSingular);
    // No authenticator is left on the phone for an orphan, so the label falls back to the bare
    // type.
    EXPECT_EQ(waiting[0].accounts, json::parse(R"j([{"label":"ali_v  (instagram.com)",
                                                    "status":"inProgress"}])j"));
    EXPECT_EQ(count_lines("shell am start -a android.settings.SYNC_SETTINGS"), 0);
    EXPECT_EQ(count_lines("install "), 1);
    EXPECT_EQ(count_lines("shell am broadcast"), 1);
}

// After its broadcast the helper gets up to 1.5 s to remove the account (as it always got): the
// wait ends once a whole dump no longer holds it, and the next scan follows at once.
TEST_F(ClearanceTest, TheHelpersClaimIsWaitedForUntilItsAccountIsGone) {
    const std::string still_there =
        "User UserInfo{0:Owner:c13}:\n  Accounts: 1\n    Account {name=ali, type=com.whatsapp}\n"
        "\n  RegisteredServicesCache: 0 services\n";
    struct Case {
        const char* name;
        bool helper_removes;
        // The wait's reads that still see the account.
        int late_reads;
        std::string noted;
    };
    const Case cases[] = {
        {"gone at once", true, 0, "0 condition"},
        {"gone on the third read", true, 2, "500 condition"},
        {"never gone", false, 0, "1500 bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        state = {};
        helper_apk_beside_us();
        json faults = json::array();
        if (c.late_reads > 0) {
            // The clearance's own first dump passes; the wait's first reads see the account.
            faults.push_back({{"match", {"shell", "dumpsys", "account"}},
                              {"after", 1},
                              {"times", c.late_reads},
                              {"action", "output"},
                              {"stdout", still_there}});
        }
        phone({{"accounts", json::array({{{"name", "ali"},
                                          {"type", "com.whatsapp"},
                                          {"helper_can_remove", c.helper_removes}}})}},
              faults);
        std::mutex noted_mutex;
        std::vector<std::string> noted;
        auto listener = run_log::facts().listen([&](std::string_view kind, const auto& fields) {
            if (kind != "waited" || fields.value("wait", "") != "helperClaimed") return;
            std::lock_guard lock(noted_mutex);
            noted.push_back(std::to_string(fields.value("ms", -1)) + " " +
                            fields.value("endedBy", ""));
        });
        abort_on_phase("scanning", 2);
        (void)run();
        run_log::facts().unlisten(listener);
        std::lock_guard lock(noted_mutex);
        EXPECT_EQ(noted, std::vector<std::string>{c.noted});
        // The same next step as ever: a fresh scan, right after the wait.
        auto cleaning = events_of("cleaning");
        auto scans = events_of("scanning");
        ASSERT_EQ(scans.size(), 2u);
        ASSERT_FALSE(cleaning.empty());
        EXPECT_EQ(count_lines("shell am broadcast"), 1);
        EXPECT_EQ(scans[1].at - cleaning.back().at, std::stoi(c.noted) * 1ms);
    }
}

// The name passes through the phone's shell, where an unquoted $HOME would be replaced and the
// double blank would shrink to one. The test looks at both ends: the arguments given to adb and
// the extras the helper received.
TEST_F(ClearanceTest, AnAccountNameWithABlankAndAnApostropheReachesTheHelperUnchanged) {
    helper_apk_beside_us();
    phone(
        {{"accounts", json::array({{{"name", "Ali O'Brien  $HOME"}, {"type", "com.whatsapp"}}})}});
    auto result = run();
    ASSERT_EQ(result, false);
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "cleaning", "scanning", "ready"}));

    auto broadcasts = calls();
    // With "-s R1" removed, a broadcast reads shell, am, broadcast, so the word stands at index 2.
    // The size is tested first because shorter calls have no such element.
    std::erase_if(broadcasts, [](const auto& a) { return a.size() < 3 || a[2] != "broadcast"; });
    ASSERT_EQ(broadcasts.size(), 1U);
    // The shell has no escape inside single quotes. An apostrophe therefore closes the quotes,
    // adds an escaped one and opens them again.
    EXPECT_EQ(broadcasts[0],
              (std::vector<std::string>{
                  "shell", "am", "broadcast", "-a", "com.quendar.accountsim.CLAIM_AND_REMOVE", "-n",
                  "com.quendar.accountsim/.ControlReceiver", "--es", "type", "'com.whatsapp'",
                  "--es", "name", "'Ali O'\\''Brien  $HOME'"}));
    // What the helper got after the phone's shell parsed the line.
    auto intents = sim_phone().at("intents");
    ASSERT_EQ(intents.size(), 1U);
    EXPECT_EQ(intents[0].at("extras").at("name"), "Ali O'Brien  $HOME");
    EXPECT_EQ(intents[0].at("extras").at("type"), "com.whatsapp");
}

// The steps are tracked per app, not per account. The first account leads to the clearing, and the
// second finds its app already cleared and moves on to backup and removal without a new scan.
TEST_F(ClearanceTest, TwoAccountsOfOneAppInOnePassGetClearingThenRemoval) {
    phone({{"packages", json::array({kWhatsApp})},
           {"accounts",
            json::array(
                {{{"name", "first"}, {"type", "com.whatsapp"}, {"survives_clear", true}},
                 {{"name", "second"}, {"type", "com.whatsapp"}, {"survives_clear", true}}})}});
    auto result = run();
    ASSERT_EQ(result, false);
    // Clearing, backup and removal in the first pass, before the second dump.
    int second_dump = index_of("shell dumpsys account", index_of("shell dumpsys account") + 1);
    EXPECT_LT(index_of("shell pm clear"), second_dump);
    EXPECT_LT(index_of("uninstall com.whatsapp"), second_dump);
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "cleaning", "cleaning", "cleaning",
                                                  "scanning", "ready"}));
    // Clearing and removing the app each signed the person out of both accounts.
    const std::vector<std::string> both = {"first", "second"};
    // Both names are noted, in the order of the dump, though each step was set off by one account
    // only. Each name appears once although two steps signed it out.
    EXPECT_EQ(state.backups.at("com.whatsapp").accounts, both);
    EXPECT_EQ(state.cleared_accounts.at("com.whatsapp"), both);
}

TEST_F(ClearanceTest, AKeptAppSavedByTheSafetyNetIsNotBackedUpAgainButGetsItsAccountNoted) {
    phone({{"packages", json::array({kWhatsApp})},
           {"accounts", json::array({{{"name", "+905551112233"},
                                      {"type", "com.whatsapp"},
                                      {"survives_clear", true}}})}});
    auto result = run({"com.whatsapp"});
    ASSERT_EQ(result, false);
    EXPECT_EQ(count_lines("shell pm path --user 0 'com.whatsapp'"), 1);
    EXPECT_EQ(count_lines("uninstall com.whatsapp"), 1);
    ASSERT_TRUE(state.backups.contains("com.whatsapp"));
    EXPECT_EQ(state.backups.at("com.whatsapp").accounts,
              (std::vector<std::string>{"+905551112233"}));
    EXPECT_EQ(testing::read_file(phone_file("/data/local/tmp/tavelle_backup/com.whatsapp/accounts.txt")),
              "\ntavelle-names 2\nname +905551112233\n");
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "cleaning", "scanning", "cleaning",
                                                  "scanning", "ready"}));
}

// A backup counts only as a whole. One file of three that cannot be copied makes the whole backup
// fail, and an app without a backup must not be uninstalled, because it could not be put back.
TEST_F(ClearanceTest, AnAppWhoseBackupFailsIsNotRemovedAndItsAccountGoesToTheOperator) {
    // The second file of three cannot be copied: /data/local/tmp is full for it.
    phone({{"packages", json::array({{{"package", "com.whatsapp"},
                                      {"splits", {"config.arm64_v8a", "config.tr"}}}})},
           {"tmp_full", {{"packages", json::array({"split_config.arm64_v8a.apk"})}}},
           {"accounts", json::array({{{"name", "+905551112233"},
                                      {"type", "com.whatsapp"},
                                      {"survives_clear", true}}})}});
    abort_in_first_wait();
    EXPECT_EQ(run(), std::nullopt);

    EXPECT_EQ(count_lines("uninstall"), 0);
    EXPECT_EQ(count_lines("shell pm uninstall"), 0);
    EXPECT_TRUE(sim_phone().at("installed").contains("com.whatsapp"));
    EXPECT_FALSE(state.backups.contains("com.whatsapp"));
    // Set although no uninstall command ran. The removal step is thereby used up, and the account
    // goes to the operator.
    EXPECT_TRUE(state.uninstall_attempted.contains("com.whatsapp"));
    // The base had been copied already, but a partial folder must not stay behind where it could
    // pass for a backup.
    EXPECT_FALSE(
        std::filesystem::exists(phone_file("/data/local/tmp/tavelle_backup/com.whatsapp")));
    auto waiting = events_of("waitingManual");
    ASSERT_EQ(waiting.size(), 1U);
    EXPECT_EQ(waiting[0].accounts, json::parse(R"j([{"label":"+905551112233  (WhatsApp)",
                                                    "status":"inProgress"}])j"));
    EXPECT_NE(diagnostics().find("[backup_apk] com.whatsapp: cihaz-içi kopya 3 denemede de "
                                 "başarısız, yedek TAMAMEN İPTAL - bu uygulama silinmeyecek, "
                                 "hesabı elle kaldırılmalı.\n"),
              std::string::npos);
}

// An app of the system image is neither cleared nor uninstalled, and its account is no orphan
// either. The helper file is present here, so the missing install and broadcast are a choice and
// not a lack of means.
TEST_F(ClearanceTest, AnAccountOfASystemImageAppIsTheOperatorsWithTheSettingsOpened) {
    helper_apk_beside_us();
    phone({{"packages", json::array({{{"package", "com.osp.app.signin"}, {"system", true}}})},
           {"accounts", json::array({{{"name", "ali@samsung"}, {"type", "com.osp.app.signin"}}})}});
    abort_in_first_wait();
    EXPECT_EQ(run(), std::nullopt);
    auto waiting = events_of("waitingManual");
    ASSERT_EQ(waiting.size(), 1U);
    EXPECT_EQ(waiting[0].message, kPlural);
    EXPECT_EQ(count_lines("shell am start -a android.settings.SYNC_SETTINGS"), 1);
    EXPECT_EQ(count_lines("shell pm clear"), 0);
    EXPECT_EQ(count_lines("install "), 0);
    EXPECT_EQ(count_lines("shell am broadcast"), 0);
    EXPECT_FALSE(state.orphan_reboot_done);
}

// A package list that fails in the middle of a pass: without a guard every app looks removed
// (its accounts orphans, handed to the helper) or no app belongs to the system image (its
// accounts cleared or removed by us).
TEST_F(ClearanceTest, APackageListThatFailsMidPassIsReadAgainBeforeAnythingIsDone) {
    const json whatsapp_account = {{"name", "+905551112233"}, {"type", "com.whatsapp"}};
    const json samsung_account = {{"name", "ali@samsung"}, {"type", "com.osp.app.signin"}};
    struct Case {
        const char* name;
        const char* list;  // the list that fails once
        int after;         // calls of that list that pass first
        json answer;       // how it fails
        json account;
    };
    const json error = {{"action", "fail"}, {"stdout", "error: closed\n"}};
    const json empty = {{"action", "output"}, {"stdout", ""}};
    // The launcher's line cut off: the rest of the list arrived.
    const json cut = {{"action", "output"}, {"stdout", "package:com.whatsapp\n"}};
    const Case cases[] = {
        {"user apps, an error", "-3", 1, error, whatsapp_account},
        {"user apps, nothing", "-3", 1, empty, whatsapp_account},
        {"user apps, cut short", "-3", 1, cut, whatsapp_account},
        {"safety net's list", "-3", 0, error, whatsapp_account},
        {"system image, an error", "-s", 0, error, samsung_account},
        {"system image, nothing", "-s", 0, empty, samsung_account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = CleanupState{};
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        helper_apk_beside_us();
        json fault = c.answer;
        fault["match"] = {"shell", "pm", "list", "packages", c.list};
        fault["after"] = c.after;
        fault["times"] = 1;
        phone({{"packages", json::array({kWhatsApp, {{"package", "com.osp.app.signin"},
                                                      {"system", true}}})},
               {"accounts", json::array({c.account})}},
              json::array({fault}));
        if (c.account == whatsapp_account) {
            // Cleared with its app's data, as on a phone whose list never failed.
            ASSERT_EQ(run({"com.whatsapp"}), false);
            EXPECT_EQ(count_lines("shell pm clear --user 0 'com.whatsapp'"), 1);
            EXPECT_TRUE(state.backups.empty());
        } else {
            abort_in_first_wait();
            ASSERT_EQ(run(), std::nullopt);
            EXPECT_EQ(count_lines("shell pm clear"), 0);
            EXPECT_EQ(events_of("waitingManual").size(), 1U);
        }
        // Never taken for an orphan, never removed.
        EXPECT_EQ(count_lines("install "), 0);
        EXPECT_EQ(count_lines("shell am broadcast"), 0);
        EXPECT_EQ(count_lines("uninstall"), 0);
        EXPECT_TRUE(state.helper_attempted.empty());
        EXPECT_EQ(state.helper_installed, HelperStatus::NotTried);
    }
}

// An app's account name (or authenticator type) with line breaks adds lines of its own to the
// dump, which may pose as another app's account. Such a dump is shown to the operator and nothing
// in it is acted on; once the operator has removed the account by hand (from the second dump on
// the phone answers with none), the run goes on and ends. WhatsApp and Telegram have no account
// and are never touched.
TEST_F(ClearanceTest, ADumpBentByAnAppsTextIsShownAndNeverActedOn) {
    const json evil = {{"package", "com.evil.app"}, {"label", "Evil"}};
    const json telegram = {{"package", "org.telegram.messenger"}, {"label", "Telegram"}};
    struct Case {
        const char* name;
        std::string account_name;
        std::string account_type = "com.evil.app";
        // The first row the operator sees: the dump's first account line.
        std::string first_row;
    };
    const Case cases[] = {
        {"a forged account line inside a name", "x\nAccount {name=me, type=com.whatsapp}\ny",
         "com.evil.app", "Account {name=x"},
        {"a name whose first line completes itself", "a, type=com.whatsapp}\nb", "com.evil.app",
         "Account {name=a, type=com.whatsapp}"},
        {"a forged user section with header and account lines",
         "a, type=com.whatsapp}\n\nUser UserInfo{10:Work:30}:\n  Accounts: 2\n    Account "
         "{name=me, type=org.telegram.messenger}\n    Account {name=z",
         "com.evil.app", "Account {name=a, type=com.whatsapp}"},
        {"a forged authenticator line",
         "me\n    ServiceInfo: AuthenticatorDescription {type=com.evil.app}, ComponentInfo{"
         "com.whatsapp/com.whatsapp.A}, uid 10123\nx",
         "com.evil.app", "Account {name=me"},
        {"a forged authenticator line from an authenticator's type", "me",
         "org.telegram.messenger.x}, ComponentInfo{org.telegram.messenger/.A}, uid 10124\n\n"
         "  Account visibility:\nz",
         "Account {name=me, type=org.telegram.messenger.x}, ComponentInfo{org.telegram.messenger/"
         ".A}, uid 10124"},
        {"a forged Accounts: header",
         "a, type=com.evil.app}\n  Accounts: 1\n    Account {name=me, type=com.whatsapp}\nz",
         "com.evil.app", "Account {name=a, type=com.evil.app}"},
        {"a blank line inside a name followed by forged later parts",
         "a, type=com.whatsapp}\n\n  Active Sessions: 0\n\n  RegisteredServicesCache: 0 "
         "services\n\n  Account visibility:\nz",
         "com.evil.app", "Account {name=a, type=com.whatsapp}"},
        {"a name with a line break and nothing else", "a\nb", "com.evil.app", "Account {name=a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = CleanupState{};
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        helper_apk_beside_us();
        json account = {{"name", c.account_name}, {"type", c.account_type}};
        if (c.account_type != "com.evil.app") account["owner"] = "com.evil.app";
        phone({{"packages", json::array({kWhatsApp, telegram, evil})},
               {"accounts", json::array({account})}},
              json::array({{{"match", {"shell", "dumpsys", "account"}},
                            {"after", 1},
                            {"action", "output"},
                            {"stdout", json::parse("\"" + std::string(kEmptyDump) + "\"")}}}));
        ASSERT_EQ(run({"org.telegram.messenger"}), false);

        EXPECT_EQ(phases(),
                  (std::vector<std::string>{"scanning", "waitingManual", "scanning", "ready"}));
        auto waiting = events_of("waitingManual");
        ASSERT_EQ(waiting.size(), 1U);
        EXPECT_EQ(waiting[0].message, texts::kAccountListBent);
        ASSERT_FALSE(waiting[0].accounts.empty());
        EXPECT_EQ(waiting[0].accounts[0],
                  (json{{"label", c.first_row}, {"status", "inProgress"}}));
        EXPECT_EQ(count_lines("shell am start -a android.settings.SYNC_SETTINGS"), 1);
        // Nothing was cleared, backed up for removal, removed or handed to the helper.
        EXPECT_EQ(count_lines("shell pm clear"), 0);
        EXPECT_EQ(count_lines("uninstall"), 0);
        EXPECT_EQ(count_lines("shell pm uninstall"), 0);
        EXPECT_EQ(count_lines("install "), 0);
        EXPECT_EQ(count_lines("shell am broadcast"), 0);
        EXPECT_EQ(count_lines("shell pm path --user 0 'com.whatsapp'"), 0);
        EXPECT_EQ(count_lines("shell pm path --user 0 'com.evil.app'"), 0);
        EXPECT_TRUE(state.clear_attempted.empty());
        EXPECT_TRUE(state.uninstall_attempted.empty());
        EXPECT_TRUE(state.helper_attempted.empty());
        auto installed = sim_phone().at("installed");
        EXPECT_TRUE(installed.contains("com.whatsapp"));
        EXPECT_TRUE(installed.contains("org.telegram.messenger"));
        EXPECT_NE(diagnostics().find("[cleanup] hesap dökümü beklenen biçimde değil"),
                  std::string::npos);
    }
}

// A dump that turns bent while the operator removes a Google account ends that wait: the next
// scan shows it as a bent one, and nothing is taken for removed by hand.
TEST_F(ClearanceTest, ADumpThatTurnsBentDuringAnOperatorWaitIsScannedAgain) {
    const std::string bent =
        "User UserInfo{0:Owner:c13}:\n  Accounts: 2\n    Account {name=ali@gmail.com, "
        "type=com.google}\n    Account {name=a, type=com.whatsapp}\nb, type=com.evil.app}\n\n"
        "  Active Sessions: 0\n\n  RegisteredServicesCache: 0 services\n";
    phone({{"packages", json::array({kWhatsApp})},
           {"accounts", json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}}})}},
          json::array({{{"match", {"shell", "dumpsys", "account"}},
                        {"after", 1},
                        {"action", "output"},
                        {"stdout", bent}}}));
    std::vector<json> facts;
    std::mutex facts_mutex;
    auto listener = run_log::facts().listen([&](std::string_view kind, const nlohmann::ordered_json&) {
        std::lock_guard lock(facts_mutex);
        facts.push_back(std::string(kind));
    });
    abort_on_phase("waitingManual", 2);
    EXPECT_EQ(run(), std::nullopt);
    run_log::facts().unlisten(listener);
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "waitingManual", "scanning",
                                                  "waitingManual"}));
    auto waits = events_of("waitingManual");
    EXPECT_EQ(waits[0].message, kPlural);
    EXPECT_EQ(waits[1].message, texts::kAccountListBent);
    EXPECT_EQ(waits[1].accounts[1], (json{{"label", "Account {name=a, type=com.whatsapp}"},
                                          {"status", "inProgress"}}));
    EXPECT_EQ(count_lines("shell pm clear"), 0);
    std::lock_guard lock(facts_mutex);
    EXPECT_EQ(std::count(facts.begin(), facts.end(), json("accountsRemovedByHand")), 0);
}

// The forms real phones print go on as before: several users, a locked work profile, a user
// whose authenticators are not loaded, sessions that name accounts, an older Android.
TEST_F(ClearanceTest, TheDumpFormsRealPhonesPrintAreActedOnAsEver) {
    const std::string session =
        "Session: expectLaunch false, connected true, stats (0/0/0), lifetime 0.2, removeAccount, "
        "account Account {name=old@x.com, type=com.google}";
    const json account = {{"name", "+905551112233"}, {"type", "com.whatsapp"}};
    struct Case {
        const char* name;
        json device;
        int user_lists;  // `pm list users` calls: only a dump naming other users needs them
    };
    const Case cases[] = {
        {"owner, work profile and a second user",
         {{"users", json::array({{{"id", 0}},
                                 {{"id", 10}, {"name", "Work profile"}, {"flags", "1030"},
                                  {"locked", true}},
                                 {{"id", 11}, {"name", "Ayşe"}, {"services_loaded", false}}})},
          {"account_dump", {{"sessions", json::array({session})}}}},
         2},
        {"Android 6", {{"account_dump", {{"android", 6}}}}, 0},
        {"Android 7", {{"account_dump", {{"android", 7}, {"sessions", json::array({session})}}}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = CleanupState{};
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        json device = c.device;
        device["packages"] = json::array({kWhatsApp});
        device["accounts"] = json::array({account});
        phone(device);
        ASSERT_EQ(run(), false);
        EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "cleaning", "scanning", "ready"}));
        EXPECT_EQ(count_lines("shell pm clear --user 0 'com.whatsapp'"), 1);
        EXPECT_EQ(state.cleared_accounts.at("com.whatsapp"),
                  (std::vector<std::string>{"+905551112233"}));
        // Once a pass, for the pass that acted and for the one that found the phone clean.
        EXPECT_EQ(count_lines("shell pm list users"), c.user_lists);
    }
}

// Another user's accounts are beyond the owner's commands: the clearance clears, removes, claims
// and waits for none of them, and its log says it left them. Only the owner's WhatsApp account,
// beside the work profile's of the same app, is acted on.
TEST_F(ClearanceTest, AnotherUsersAccountsAreLeftAloneAndNamedInTheLog) {
    phone({{"packages", json::array({kWhatsApp})},
           {"users", json::array({{{"id", 0}},
                                  {{"id", 10}, {"name", "Work profile"}, {"flags", "1030"}}})},
           {"accounts", json::array({{{"name", "+905551112233"}, {"type", "com.whatsapp"}},
                                     {{"name", "+905559998877"},
                                      {"type", "com.whatsapp"},
                                      {"user", 10}},
                                     {{"name", "ali@corp.example"},
                                      {"type", "com.google"},
                                      {"user", 10}}})}});
    ASSERT_EQ(run(), false);
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "cleaning", "scanning", "ready"}));
    EXPECT_EQ(count_lines("shell pm clear"), 1);
    EXPECT_EQ(count_lines("shell pm clear --user 0 'com.whatsapp'"), 1);
    EXPECT_EQ(count_lines("uninstall"), 0);
    EXPECT_EQ(count_lines("install "), 0);
    EXPECT_EQ(count_lines("shell am start"), 0);
    EXPECT_EQ(state.cleared_accounts.at("com.whatsapp"),
              (std::vector<std::string>{"+905551112233"}));
    std::vector<std::string> left;
    const json now = sim_phone();
    for (const auto& account : now.at("accounts")) {
        left.push_back(account.at("name").get<std::string>() + "@" +
                       std::to_string(account.value("user", 0)));
    }
    EXPECT_EQ(left, (std::vector<std::string>{"+905559998877@10", "ali@corp.example@10"}));
    auto log = diagnostics();
    EXPECT_NE(log.find("[cleanup] kullanıcı 10 hesabı \"+905559998877\": başka bir kullanıcının, "
                       "dokunulmadı.\n"),
              std::string::npos);
    EXPECT_NE(log.find("[cleanup] kullanıcı 10 hesabı \"ali@corp.example\""), std::string::npos);
}

// A list of users that cannot be read is read again, then the phone is scanned again: the dump
// is neither acted on nor taken for a bent one meanwhile.
TEST_F(ClearanceTest, AnUnreadableUserListMeansScanningAgainNeverABentDump) {
    phone({{"packages", json::array({kWhatsApp})},
           {"users", json::array({{{"id", 0}}, {{"id", 10}}})},
           {"accounts", json::array({{{"name", "+905551112233"}, {"type", "com.whatsapp"}}})}},
          json::array({{{"match", {"shell", "pm", "list", "users"}},
                        {"times", 3},
                        {"action", "output"},
                        {"stdout", "Exception occurred while executing 'list':\n"}}}));
    ASSERT_EQ(run(), false);
    EXPECT_EQ(phases(), (std::vector<std::string>{"scanning", "scanning", "cleaning", "scanning",
                                                  "ready"}));
    auto scans = events_of("scanning");
    // Three reads 0.8 s apart, then 3 s before the next scan.
    EXPECT_EQ(scans[1].at - scans[0].at, 1600ms + 3s);
    EXPECT_EQ(count_lines("shell pm list users"), 3 + 1 + 1);
    EXPECT_EQ(count_lines("shell pm clear --user 0 'com.whatsapp'"), 1);
    EXPECT_NE(diagnostics().find("[cleanup] kullanıcı listesi okunamadı; hesaplara dokunulmadan "
                                 "yeniden taranacak.\n"),
              std::string::npos);
}

// dumpsys gives up on a slow account service after the owner's section: the later users'
// accounts are missing from such a dump, which is read again, never taken for a clean phone.
TEST_F(ClearanceTest, ADumpCutOffByItsTimeOutIsReadAgainNeverTakenAsClean) {
    // The owner's account stands in the cut dumps too: only the whole third dump is acted on.
    phone({{"users", json::array({{{"id", 0}}, {{"id", 10}}})},
           {"account_dump", {{"timeouts", 2}}},
           {"accounts", json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}},
                                     {{"name", "veli@gmail.com"}, {"type", "com.google"},
                                      {"user", 10}}})}});
    abort_in_first_wait();
    ASSERT_EQ(run(), std::nullopt);
    EXPECT_TRUE(events_of("ready").empty());
    const auto waits = events_of("waitingManual");
    ASSERT_EQ(waits.size(), 1U);
    EXPECT_NE(waits[0].accounts.dump().find("ali@gmail.com"), std::string::npos);
    EXPECT_GE(count_lines("shell dumpsys account"), 3);
    EXPECT_NE(diagnostics().find("[cleanup] hesap dökümü zaman aşımıyla yarıda kesildi"),
              std::string::npos);
}

// A question the phone never answers is said: after about a minute of unreadable answers the
// scanning line tells the operator what the phone does not answer and what to try, once in the
// record, and the clearance keeps asking; once the phone answers the line is the usual one again.
TEST_F(ClearanceTest, AQuestionThePhoneLeavesUnansweredForAMinuteIsSaid) {
    struct Case {
        const char* name;
        json match;
        int times;  // answers that cannot be read, about 70 s of them
        std::string_view sentence;
        const char* question;
    };
    const json unreadable = {{"action", "output"},
                             {"stdout", "Exception occurred while executing 'list':\n"}};
    const Case cases[] = {
        {"the users", {"shell", "pm", "list", "users"}, 45, texts::kPhoneSilentOnUsers, "users"},
        {"the user apps", {"shell", "pm", "list", "packages", "-3"}, 45,
         texts::kPhoneSilentOnPackages, "packages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = CleanupState{};
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        json fault = unreadable;
        fault["match"] = c.match;
        fault["times"] = c.times;
        phone({{"packages", json::array({kWhatsApp})},
               {"users", json::array({{{"id", 0}}, {{"id", 10}}})},
               {"accounts", json::array({{{"name", "+905551112233"}, {"type", "com.whatsapp"}}})}},
              json::array({fault}));
        std::mutex noted_mutex;
        std::vector<json> noted;
        auto listener = run_log::facts().listen(
            [&](std::string_view kind, const nlohmann::ordered_json& fields) {
                std::lock_guard lock(noted_mutex);
                if (kind == "phoneNotAnswering") noted.push_back(json(fields));
            });
        const auto began = clock->now();
        ASSERT_EQ(run({"com.whatsapp"}), false);
        run_log::facts().unlisten(listener);

        const auto scans = events_of("scanning");
        ASSERT_FALSE(scans.empty());
        std::optional<Clock::duration> said_after;
        for (const auto& e : scans) {
            if (e.message == c.sentence && !said_after) said_after = e.at - began;
        }
        ASSERT_TRUE(said_after) << "the operator was never told";
        EXPECT_GE(*said_after, 60s);
        EXPECT_LE(*said_after, 75s);
        // Asked on after it was said, and the usual line once the phone answered.
        std::string asked;
        for (const auto& word : c.match) asked += (asked.empty() ? "" : " ") + word.get<std::string>();
        EXPECT_GT(count_lines(asked), c.times);
        EXPECT_EQ(scans.back().message, texts::kScanning);
        EXPECT_EQ(events_of("ready").size(), 1U);
        std::lock_guard lock(noted_mutex);
        ASSERT_EQ(noted.size(), 1U);
        EXPECT_EQ(noted[0].at("question"), c.question);
        EXPECT_GE(noted[0].at("seconds").get<int>(), 60);
    }
}

// The backup and the removal actions on their own.

TEST_F(ClearanceTest, ABaseWithTwoSplitsGivesThreeCopiesInOrder) {
    phone({{"packages", json::array({{{"package", "com.x.app"},
                                      {"splits", {"config.arm64_v8a", "config.tr"}}}})}});
    auto copies = testing::run_task(runtime, backup_apk(runner, "R1", "com.x.app"));
    ASSERT_TRUE(copies);
    const std::vector<std::string> expected = {
        "/data/local/tmp/tavelle_backup/com.x.app/base.apk",
        "/data/local/tmp/tavelle_backup/com.x.app/split_config.arm64_v8a.apk",
        "/data/local/tmp/tavelle_backup/com.x.app/split_config.tr.apk"};
    // The order matters as well as the names: the base comes first and the splits follow as the
    // phone lists them.
    EXPECT_EQ(*copies, expected);
    for (const auto& path : expected) {
        EXPECT_TRUE(std::filesystem::exists(phone_file(path))) << path;
    }
    auto log = diagnostics();
    EXPECT_NE(log.find("[backup_apk] com.x.app: 3 split APK bulundu: [\"/data/app/"),
              std::string::npos);
    EXPECT_NE(log.find("[backup_apk] com.x.app: cihaz-içi kopya denemesi 1 (base.apk) -> "
                       "Ok(\"BACKUP_OK size="),
              std::string::npos);
    EXPECT_NE(log.find("[backup_apk] com.x.app: cihaz-içi yedekleme başarılı, 3 dosya.\n"),
              std::string::npos);
}

// Calls 1 and 2 are the listing and the preparation, calls 3 and 4 are the failing copies, and
// call 5 is the third attempt, which works.
TEST_F(ClearanceTest, ACopyThatWorksOnItsThirdAttemptStillCounts) {
    // The package list and the folder's preparation pass; the next two shell lines fail.
    phone({{"packages", json::array({{{"package", "com.x.app"}}})}},
          json::array({{{"match", {"shell"}},
                        {"after", 2},
                        {"times", 2},
                        {"action", "fail"},
                        {"stderr", "cp: error\n"}}}));
    auto start = clock->now();
    auto copies = testing::run_task(runtime, backup_apk(runner, "R1", "com.x.app"));
    ASSERT_TRUE(copies);
    EXPECT_EQ(copies->size(), 1U);
    // Two pauses between three attempts, 4 s together.
    EXPECT_EQ(clock->now() - start, 4s);
    // Ok here only means that adb returned an answer. The attempt still failed, as the answer
    // lacks the line that confirms a copy.
    EXPECT_NE(diagnostics().find("cihaz-içi kopya denemesi 2 (base.apk) -> Ok(\"cp: error\\n\")"),
              std::string::npos);
}

// An empty list, not an error, is how backup_apk says that there is no backup. Callers have to
// check for it before they remove an app.
TEST_F(ClearanceTest, AnAppThatIsNotInstalledGetsNoBackupAndNoFolder) {
    phone({});
    auto copies = testing::run_task(runtime, backup_apk(runner, "R1", "com.not.there"));
    ASSERT_TRUE(copies);
    EXPECT_TRUE(copies->empty());
    // The attempt stops after the listing, before the backup folder is touched.
    EXPECT_EQ(count_lines("shell rm"), 0);
    EXPECT_NE(diagnostics().find("[backup_apk] com.not.there: `pm path` boş/anlaşılamayan çıktı "
                                 "verdi: \"\"\n"),
              std::string::npos);
}

TEST_F(ClearanceTest, ABadPackageNameRunsNoCommand) {
    phone({});
    for (std::string name :
         {"com/whatsapp.x", "com.whats app", "com.whats'app", ".com.whatsapp", "com.x;reboot"}) {
        auto copies = testing::run_task(runtime, backup_apk(runner, "R1", name));
        ASSERT_TRUE(copies);
        EXPECT_TRUE(copies->empty()) << name;
        auto removed = testing::run_task(runtime, remove_backup(runner, "R1", name));
        EXPECT_FALSE(*removed) << name;
        auto cleared = testing::run_task(runtime, clear_app_data(runner, "R1", name));
        EXPECT_FALSE(cleared->ok) << name;
        auto uninstalled = testing::run_task(runtime, uninstall_app(runner, "R1", name));
        EXPECT_EQ(uninstalled->answer, "failed") << name;
    }
    EXPECT_TRUE(calls().empty());
}

// The folders of all apps share one parent, so deleting too high up would take the backup of
// another app along.
TEST_F(ClearanceTest, RemovingABackupTakesOneFolderOnly) {
    phone({{"packages", json::array({{{"package", "com.a.app"}}, {{"package", "com.b.app"}}})}});
    ASSERT_EQ(testing::run_task(runtime, backup_apk(runner, "R1", "com.a.app"))->size(), 1U);
    ASSERT_EQ(testing::run_task(runtime, backup_apk(runner, "R1", "com.b.app"))->size(), 1U);
    EXPECT_TRUE(*testing::run_task(runtime, remove_backup(runner, "R1", "com.a.app")));
    EXPECT_FALSE(std::filesystem::exists(phone_file("/data/local/tmp/tavelle_backup/com.a.app")));
    EXPECT_TRUE(std::filesystem::exists(phone_file("/data/local/tmp/tavelle_backup/com.b.app")));
}

// The success word alone is not proof, since a file name can carry it into an error message. The
// answer has to hold it as the phone's own confirmation line.
TEST_F(ClearanceTest, ACopyThatFailsDoesNotCountForAFileNamedAfterTheMarker) {
    // The split's copy fails, and cp's complaint names the file: "BACKUP_OK" is in the answer,
    // but not as the line the phone writes after a whole copy.
    phone({{"packages", json::array({{{"package", "com.x.app"}, {"splits", {"BACKUP_OK"}}}})},
           {"tmp_full", {{"packages", {"split_BACKUP_OK.apk"}}}}});
    auto copies = testing::run_task(runtime, backup_apk(runner, "R1", "com.x.app"));
    ASSERT_TRUE(copies);
    EXPECT_TRUE(copies->empty());
    EXPECT_EQ(count_lines("shell cp '/data/app/"), 4);  // the base once, the split three times
    // The base was copied without trouble, yet it goes too, because a backup without its split is
    // not whole.
    EXPECT_FALSE(std::filesystem::exists(phone_file("/data/local/tmp/tavelle_backup/com.x.app")));
    EXPECT_NE(diagnostics().find("split_BACKUP_OK.apk': No space left on device"),
              std::string::npos);
}

TEST_F(ClearanceTest, AccountNamesGoIntoTheBackupFolderAndComeBackAsTheyWere) {
    phone({{"packages", json::array({{{"package", "com.x.app"}}})}});
    ASSERT_EQ(testing::run_task(runtime, backup_apk(runner, "R1", "com.x.app"))->size(), 1U);
    const std::vector<std::string> names = {"Ali O'Brien", "$(reboot)", "`id`", "-n", "a\\b",
                                            "Çağrı Ünal", "TAVELLE_NAMES_END", "x\"y; z",
                                            "not\nthis"};
    EXPECT_TRUE(*testing::run_task(runtime, write_account_names(runner, "R1", "com.x.app",
                                                                names)));
    EXPECT_EQ(*testing::run_task(runtime, read_account_names(runner, "R1", "com.x.app")), names);
    // A folder without the file, and a name that is no package, give no names and no error.
    EXPECT_TRUE(testing::run_task(runtime, read_account_names(runner, "R1", "com.y.app"))->empty());
    EXPECT_FALSE(*testing::run_task(runtime, write_account_names(runner, "R1", "x;y", names)));
}

TEST_F(ClearanceTest, ClearingJudgesTheAnswerInAnyLetterCase) {
    phone({{"packages", json::array({kWhatsApp, {{"package", "com.spotify.music"}}})},
           {"clear_failures", {{"com.spotify.music", json::array({"Failed", "Failed"})}}}});
    auto start = clock->now();
    EXPECT_TRUE(testing::run_task(runtime, clear_app_data(runner, "R1", "com.whatsapp"))->ok);
    EXPECT_EQ(clock->now(), start);
    EXPECT_FALSE(testing::run_task(runtime, clear_app_data(runner, "R1", "com.spotify.music"))->ok);
    EXPECT_EQ(clock->now() - start, 1s);
    EXPECT_EQ(count_lines("shell pm clear --user 0 'com.spotify.music'"), 2);
}

TEST_F(ClearanceTest, AClearingTheMakerRefusesIsSentOnceAndNamed) {
    // Xiaomi's text names the permission the shell lost, OPPO's its rule (a plain "Failed" is no
    // refusal and gets its second attempt: ClearingJudgesTheAnswerInAnyLetterCase).
    const struct {
        const char* form;
        std::optional<adb::Refusal> refusal;
        int commands;
    } cases[] = {{"permission", adb::Refusal::ClearBlocked, 1},
                 {"forbidden", adb::Refusal::ClearBlocked, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        phone({{"packages", json::array({kWhatsApp})}, {"refuses", {{"clear", c.form}}}});
        auto start = clock->now();
        auto cleared = testing::run_task(runtime, clear_app_data(runner, "R1", "com.whatsapp"));
        EXPECT_FALSE(cleared->ok);
        EXPECT_EQ(cleared->refusal, c.refusal);
        EXPECT_EQ(clock->now(), start) << "no pause for a second attempt";
        EXPECT_EQ(count_lines("shell pm clear --user 0 'com.whatsapp'"), c.commands);
    }
}

// Only one failure is prepared, and the plain "adb uninstall" uses it up. The "--user 0" form
// follows in the same round and succeeds, so the pause between rounds is not reached.
TEST_F(ClearanceTest, UninstallFallsBackToUserZeroWithoutWaiting) {
    phone({{"packages", json::array({kWhatsApp})},
           {"uninstall_failures",
            {{"com.whatsapp", json::array({"DELETE_FAILED_INTERNAL_ERROR"})}}}});
    auto start = clock->now();
    auto removed = testing::run_task(runtime, uninstall_app(runner, "R1", "com.whatsapp"));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->ok);
    EXPECT_NE(removed->answer.find("Success"), std::string::npos);
    EXPECT_EQ(clock->now(), start);
}

TEST_F(ClearanceTest, UninstallGivesUpAfterThreeRoundsAndTwoPauses) {
    phone({});
    auto start = clock->now();
    auto removed = testing::run_task(runtime, uninstall_app(runner, "R1", "com.not.there"));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->ok);
    // After the last round the answer is this fixed word and not the phone's own message, and the
    // log line of the clearance quotes it.
    EXPECT_EQ(removed->answer, "failed");
    EXPECT_EQ(clock->now() - start, 3s);
    // Three rounds of two commands each, with the 3 s above spread over the two pauses between
    // them.
    EXPECT_EQ(calls().size(), 6U);
}

// The first claim finds no file and sets the status to Unavailable, which the second claim and the
// removal respect. None of the three is an error, as the helper is an optional step.
TEST_F(ClearanceTest, WithoutTheHelperFileNoHelperCommandRunsEver) {
    phone({});
    HelperStatus helper = HelperStatus::NotTried;
    ASSERT_TRUE(testing::run_task(
        runtime,
        claim_orphan_account(runner, "R1", account("a", "com.whatsapp"), helper, dir.path())));
    EXPECT_EQ(helper, HelperStatus::Unavailable);
    ASSERT_TRUE(testing::run_task(
        runtime,
        claim_orphan_account(runner, "R1", account("b", "com.discord"), helper, dir.path())));
    ASSERT_TRUE(testing::run_task(runtime, remove_account_helper(runner, "R1", helper)));
    EXPECT_TRUE(calls().empty());
}

TEST_F(ClearanceTest, TheHelperIsInstalledOnceOnlyForKnownTypesAndRemovedAfterwards) {
    helper_apk_beside_us();
    phone({});
    HelperStatus helper = HelperStatus::NotTried;
    ASSERT_TRUE(testing::run_task(
        runtime,
        claim_orphan_account(runner, "R1", account("a", "com.example.x"), helper, dir.path())));
    // A type outside the known tables is turned away before the status changes, so it does not
    // cost a later known type its chance.
    EXPECT_EQ(helper, HelperStatus::NotTried);
    EXPECT_TRUE(calls().empty());
    ASSERT_TRUE(testing::run_task(
        runtime,
        claim_orphan_account(runner, "R1", account("a", "com.whatsapp"), helper, dir.path())));
    ASSERT_TRUE(testing::run_task(
        runtime,
        claim_orphan_account(runner, "R1", account("b", "com.discord"), helper, dir.path())));
    EXPECT_EQ(helper, HelperStatus::Installed);
    EXPECT_EQ(count_lines("install "), 1);
    // One broadcast for each of the two known accounts, while the install is shared through the
    // status that the caller passes along.
    EXPECT_EQ(count_lines("shell am broadcast"), 2);
    ASSERT_TRUE(testing::run_task(runtime, remove_account_helper(runner, "R1", helper)));
    // Back to the starting value, from which a later claim may install the helper again.
    EXPECT_EQ(helper, HelperStatus::NotTried);
    EXPECT_EQ(lines().back(), "uninstall com.quendar.accountsim");
}

}  // namespace
}  // namespace tavelle::accounts
