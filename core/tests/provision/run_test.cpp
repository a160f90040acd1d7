// Whole provisioning runs: start_provisioning through the command table, the operator's answers
// through the slot commands, the phone simulated. Each test checks the events the page sees, in
// order, and the commands that reached the phone.

#include "adb/refusals.hpp"
#include "fixture.hpp"
#include "lib/core_texts.hpp"

namespace tavelle::provision {
namespace {

constexpr std::string_view kChat = "com.example.chat";

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::initializer_list<std::string_view> kAllEvents = {
    "account-scan-update", "device-owner-step", "device-owner-error", "reboot-status",
    "restore-step",        "provisioning-done"};

// An app whose account survives clearing its data: the clearance clears it, then backs it up
// (base and one split) and removes it.
json chat_app() {
    return {{"package", kChat}, {"label", "Chat"}, {"splits", {"config.arm64_v8a"}}};
}
json chat_account() {
    return {{"name", "ali@chat"}, {"type", kChat}, {"survives_clear", true}};
}

// The chat account as an orphan only a restart clears: it outlives its app, and the account
// helper (made beside the wizard) cannot remove it.
json orphan_only_a_reboot_removes(const std::filesystem::path& exe_dir) {
    std::string helper = "python3 '" + std::string(TAVELLE_SOURCE_DIR) +
                         "/tools/phone-sim/make_apk.py' '" +
                         (exe_dir / "orphan-helper.apk").string() + "' com.quendar.accountsim";
    EXPECT_EQ(std::system(helper.c_str()), 0);
    auto orphan = chat_account();
    orphan["survives_uninstall"] = true;
    orphan["helper_can_remove"] = false;
    return orphan;
}

const std::vector<std::string> kRestoreAllConfirmed = {
    R"(restore-step {"index":0,"status":"running"})",
    R"(restore-step {"index":0,"status":"done"})",
    R"(restore-step {"index":1,"status":"running"})",
    R"(restore-step {"index":1,"status":"running","done":0,"total":1})",
    R"(restore-step {"index":1,"status":"running","done":1,"total":1})",
    R"(restore-step {"index":1,"status":"done"})",
    R"(restore-step {"index":2,"status":"done"})",
    R"(restore-step {"index":3,"status":"done"})",
};

TEST_F(RunFixture, ACleanPhoneEndsWithBothListsEmptyAndNoBackupLeft) {
    phone(json::array({{{"package", "com.example.keep"}}}));
    start({"com.example.keep", "com.android.settings"});
    ASSERT_TRUE(wait_event("provisioning-done"));

    EXPECT_EQ(seen(kAllEvents),
              concat({{"account-scan-update scanning", "account-scan-update ready"},
                      owner_steps(),
                      {R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})"}}));
    EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    EXPECT_EQ(count_commands("shell dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin"),
              1u);
    // The phone check before the run changes anything, the activation's check, the wait for
    // the owner to settle (over at its first read), and the readback of the finished phone.
    EXPECT_EQ(count_commands("shell dpm list-owners"), 4u);
    EXPECT_EQ(count_commands("shell dumpsys deviceidle whitelist +com.quendar.launcher"), 1u);
    auto all = commands();
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         "-s R1 shell am start -n com.quendar.launcher/.MainActivity"),
              1);
    EXPECT_EQ(count_commands("install-create"), 0u);
    EXPECT_EQ(phone_state()["launcher"]["config"]["student_name"], "Ayşe Yılmaz");

    // The kept app's safety-net copy was made, and removed once the setup had finished: only
    // its own folder, never the whole backup root.
    EXPECT_EQ(count_commands("rm -rf '/data/local/tmp/tavelle_backup/com.example.keep'"), 2u);
    for (const auto& c : all) {
        EXPECT_FALSE(c.ends_with("rm -rf '/data/local/tmp/tavelle_backup'")) << c;
    }
    EXPECT_FALSE(on_phone("/data/local/tmp/tavelle_backup/com.example.keep"));
}

TEST_F(RunFixture, AGoogleAccountRemovedByTheOperatorThenDevamEt) {
    phone(json::array(), json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}}}));
    start({});
    ASSERT_TRUE(wait_event("account-scan-update waitingManual"));
    remove_accounts_by_hand();
    call("recheck_accounts_now");  // "Şimdi kontrol et"
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(seen(kAllEvents),
              concat({{"account-scan-update scanning", "account-scan-update waitingManual",
                       "account-scan-update scanning", "account-scan-update ready"},
                      owner_steps(),
                      {R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})"}}));
}

// The result says whose data went and which accounts the operator removed by hand, so that the
// result screen never says "Verilerin silinmiyor" after a clearing, and names what to sign in to.
TEST_F(RunFixture, ResultNamesWhatWasClearedAndWhatToSignInToAgain) {
    phone(json::array({{{"package", "com.example.chat"}, {"label", "Chat"}}}),
          json::array({{{"name", "ali@gmail.com"}, {"type", "com.google"}},
                       {{"name", "ali@chat"}, {"type", "com.example.chat"}}}));
    start({});
    ASSERT_TRUE(wait_event("account-scan-update waitingManual"));
    remove_accounts_by_hand();
    call("recheck_accounts_now");
    ASSERT_TRUE(wait_event("provisioning-done"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["clearedApps"], json::array({"com.example.chat"}));
    EXPECT_EQ(results[0]["signInAgain"], json::array({"ali@gmail.com  (Google)"}))
        << "as the accounts screen named it";
}

TEST_F(RunFixture, ACleanPhonesResultClearedNothingAndNamesNoAccount) {
    phone(json::array(), json::array());
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["clearedApps"], json::array());
    EXPECT_EQ(results[0]["signInAgain"], json::array());
}

TEST_F(RunFixture, AnAppAccountIsClearedRemovedAndRestoredWithItsNote) {
    phone(json::array({chat_app()}), json::array({chat_account()}));
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));

    auto events = seen(kAllEvents);
    // The clearance's own phases are its tests' business; here: it ended ready, then the rows.
    auto ready = std::find(events.begin(), events.end(), "account-scan-update ready");
    ASSERT_NE(ready, events.end());
    const auto steps = owner_steps();
    EXPECT_EQ(std::vector<std::string>(ready + 1, events.end()),
              concat({{steps.begin(), steps.begin() + 8},
                      kRestoreAllConfirmed,
                      {R"(device-owner-step {"index":4,"status":"running"})",
                       R"(device-owner-step {"index":4,"status":"done"})",
                       R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})"}}));

    // One session: both files written from the phone's own backup folder, then committed.
    auto all = commands();
    std::vector<std::string> session;
    for (const auto& c : all) {
        if (c.find("shell pm install-") != std::string::npos) session.push_back(c);
    }
    ASSERT_EQ(session.size(), 4u);
    auto sessions = phone_state()["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    const std::string id = sessions.begin().key();
    EXPECT_EQ(sessions[id]["state"], "committed");
    EXPECT_EQ(session[0], "-s R1 shell pm install-create --user 0 -r -g");
    EXPECT_EQ(session[1], "-s R1 shell pm install-write '" + id +
                              "' split0 '/data/local/tmp/tavelle_backup/com.example.chat/base.apk'");
    EXPECT_EQ(session[2],
              "-s R1 shell pm install-write '" + id +
                  "' split1 "
                  "'/data/local/tmp/tavelle_backup/com.example.chat/split_config.arm64_v8a.apk'");
    EXPECT_EQ(session[3], "-s R1 shell pm install-commit '" + id + "'");
    EXPECT_TRUE(phone_state()["installed"].contains(kChat));
    // Confirmed, so its folder goes, with the account names in it once the note has been shown;
    // the root itself stays.
    EXPECT_TRUE(wait_until([&] { return !on_phone("/data/local/tmp/tavelle_backup/com.example.chat"); }));
    EXPECT_TRUE(on_phone(kBackupRoot));

    auto log = diagnostics();
    EXPECT_NE(log.find("[restore] com.example.chat: 2 dosya cihaz içinden kuruluyor: "
                       "[\"/data/local/tmp/tavelle_backup/com.example.chat/base.apk\", "
                       "\"/data/local/tmp/tavelle_backup/com.example.chat/"
                       "split_config.arm64_v8a.apk\"]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[restore] com.example.chat: deneme 1/6 -> committed=true, dogrulandi=true\n"),
              std::string::npos);
}

TEST_F(RunFixture, AccountRefusalsRerunTheClearanceTwiceThenOfferTheRebootOnce) {
    const std::string refusal =
        "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
        "already some accounts on the device";
    phone({}, {}, {{"device_owner", {{"refusals", std::vector<std::string>(12, refusal)}}}});
    {
        std::lock_guard lock(mutex);
        retry_answers = {"retry_device_owner_with_reboot"};
    }
    start({});
    ASSERT_TRUE(wait_event("device-owner-error", 2));
    call("cancel_provisioning");

    const std::vector<std::string> pass = {"account-scan-update scanning",
                                           "account-scan-update ready"};
    const std::vector<std::string> refused = {
        R"(device-owner-step {"index":0,"status":"running"})",
        R"(device-owner-step {"index":0,"status":"done"})",
        R"(device-owner-step {"index":1,"status":"running"})",
        R"(device-owner-step {"index":1,"status":"done"})",
        R"(device-owner-step {"index":2,"status":"running"})",
        R"(device-owner-step {"index":2,"status":"error"})"};
    EXPECT_EQ(
        seen(kAllEvents),
        concat({pass, refused, pass, refused, pass, refused,
                {R"(device-owner-error {"message":"Bazı uygulamaların hesap izi otomatik yöntemlerle temizlenemedi. Bu genellikle yalnızca cihazın TAM olarak yeniden başlatılmasıyla çözülür.","canRetryReboot":true})"},
                kRebootCountdown,
                pass, refused,
                {"device-owner-error {\"message\":\"Telefon henüz tam hazır değil.\\n\\\"Tekrar "
                 "Dene\\\"ye bas — kaldığı yerden devam eder.\",\"canRetryReboot\":false}"}}));
    // Three attempts per setup, four setups; one reboot over USB.
    EXPECT_EQ(count_commands("shell dpm set-device-owner"), 12u);
    EXPECT_EQ(count_commands("-s R1 reboot"), 1u);
    EXPECT_EQ(testing::sim_state(dir.path())["reboots"]["R1"], 1);
    EXPECT_EQ(count_events("provisioning-done"), 0u);
}

TEST_F(RunFixture, RefusalsThatAreNotAboutAccountsGoStraightToTheOperator) {
    struct Case {
        std::string name;
        json device_owner;
        json faults;
        std::string message;
    };
    const Case cases[] = {
        // dpm says another owner is set while the owners read after it names none: the
        // phone's words disagree, so the operator gets the general advice, not "another
        // management" (a real other owner stops the run at the phone check).
        {"another owner that the owners read does not show",
         {{"refusals", json::array({"java.lang.IllegalStateException: Trying to set the device "
                                    "owner, but device owner is already set.",
                                    "java.lang.IllegalStateException: Trying to set the device "
                                    "owner, but device owner is already set.",
                                    "java.lang.IllegalStateException: Trying to set the device "
                                    "owner, but device owner is already set."})}},
         json::array(),
         "Kurulum tamamlanamadı.\n\"Tekrar Dene\"ye bas — sihirbaz otomatik olarak yeniden "
         "dener. Sorun sürerse telefonu bir kez yeniden başlatmayı dene."},
        // dpm's own text names the refusal: its sentence, as the phone check would say it.
        {"several users", {{"users", 2}}, json::array(),
         adb::refusal_sentence(adb::Refusal::ExtraUsers, adb::Maker::Other)},
        // dpm answers nothing, as after a runner time-out (which counts as the empty text; a
        // real 30-second time-out would cost 90 s of real time here, the clock cannot skip a
        // running adb).
        {"no answer",
         json::object(),
         json::array({{{"match", {"shell", "dpm", "set-device-owner"}},
                       {"action", "output"},
                       {"stdout", ""}}}),
         "Kurulum tamamlanamadı.\n\"Tekrar Dene\"ye bas — sihirbaz otomatik olarak yeniden "
         "dener. Sorun sürerse telefonu bir kez yeniden başlatmayı dene."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        phone({}, {}, {{"device_owner", c.device_owner}}, {{"faults", c.faults}});
        start({});
        ASSERT_TRUE(wait_event("device-owner-error", 1, 200s));
        auto errors = seen({"device-owner-error"});
        nlohmann::ordered_json expected;
        expected["message"] = c.message;
        expected["canRetryReboot"] = false;
        EXPECT_EQ(errors, std::vector<std::string>{"device-owner-error " + expected.dump()});
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 3u);
        // The phone check's one, one after each attempt, and the reads of the waits between
        // them: every 250 ms of the 3 s and of the 5 s, in case the phone names the launcher
        // late (11 and 19).
        EXPECT_EQ(count_commands("shell dpm list-owners"), 4u + 11u + 19u);
        call("cancel_provisioning");
    }
}

TEST_F(RunFixture, AnAppThatNeverComesBackKeepsItsBackupsAndIsListedAsMissing) {
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        restart();
        // Selected, the chat app is a kept app whose account still has to go: the safety net
        // backs it up first, the clearance then clears and removes it.
        phone(json::array({chat_app()}), json::array({chat_account()}),
              {{"commit_failures", {{kChat, std::vector<std::string>(6, "INSTALL_FAILED_INTERNAL_ERROR")}}}});
        std::vector<std::string> chosen = {"com.android.settings"};
        if (selected) chosen.push_back(std::string(kChat));
        start(chosen);
        ASSERT_TRUE(wait_event("provisioning-done"));

        auto restore = seen({"restore-step"});
        EXPECT_EQ(restore,
                  (std::vector<std::string>{
                      R"(restore-step {"index":0,"status":"running"})",
                      R"(restore-step {"index":0,"status":"done"})",
                      R"(restore-step {"index":1,"status":"running"})",
                      R"(restore-step {"index":1,"status":"running","done":0,"total":1})",
                      R"(restore-step {"index":1,"status":"running","done":1,"total":1})",
                      R"(restore-step {"index":1,"status":"error"})",
                      R"(restore-step {"index":2,"status":"done"})",
                      R"(restore-step {"index":3,"status":"done"})"}));
        EXPECT_EQ(seen({"provisioning-done"}),
                  std::vector<std::string>{
                      R"(provisioning-done {"restoreNotes":[],"missingPackages":["com.example.chat"]})"});
        EXPECT_EQ(count_commands("shell pm install-commit"), 6u);
        // Never lose data: every copy is still on the phone, nothing was removed after the
        // backup was made.
        EXPECT_TRUE(on_phone("/data/local/tmp/tavelle_backup/com.example.chat/base.apk"));
        EXPECT_TRUE(on_phone(
            "/data/local/tmp/tavelle_backup/com.example.chat/split_config.arm64_v8a.apk"));
        auto all = commands();
        auto commit = std::find_if(all.begin(), all.end(), [](const auto& c) {
            return c.find("install-commit") != std::string::npos;
        });
        EXPECT_EQ(std::count_if(commit, all.end(),
                                [](const auto& c) {
                                    return c.find("rm -") != std::string::npos &&
                                           c.find("tavelle_backup") != std::string::npos;
                                }),
                  0);
        auto log = diagnostics();
        EXPECT_NE(log.find("[restore] com.example.chat: 6 denemeden sonra da kurulum "
                           "DOĞRULANAMADI (yedek dosyalar silinmeyecek).\n"),
                  std::string::npos);
        EXPECT_NE(log.find("[restore] install-commit başarısız: \"Failure "
                           "[INSTALL_FAILED_INTERNAL_ERROR]\\n\"\n"),
                  std::string::npos)
            << log;
    }
}

TEST_F(RunFixture, APhoneThatVanishesDuringTheRestoreAndComesBackLosesNothing) {
    phone(json::array({chat_app()}), json::array({chat_account()}), {},
          // The phone drops off ADB just as the restore opens its first session.
          {{"faults", json::array({{{"match", {"shell", "pm install-create --user 0 -r -g"}},
                                    {"action", "vanish"},
                                    {"serial", "R1"},
                                    {"calls", 6}}})}});
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(
        seen({"provisioning-done"}),
        std::vector<std::string>{
            R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})"});
    EXPECT_EQ(seen({"restore-step"}), kRestoreAllConfirmed);
    EXPECT_TRUE(phone_state()["installed"].contains(kChat));
    // adb answered that it did not know the phone: the session's first command never reached
    // it, so it went again once the phone was back, and the first attempt went through.
    EXPECT_EQ(count_commands("pm install-create --user 0 -r -g"), 2u);
    // The seconds left while the phone is away are counted between the two (connection tests).
    auto statuses = seen({"connection-status"});
    std::erase_if(statuses, [](const std::string& line) {
        return line.find("\"secondsLeft\"") != std::string::npos;
    });
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  R"(connection-status {"phase":"renewing","message":"Bağlantı yenileniyor…"})",
                  R"(connection-status {"phase":"renewed","message":""})"}));
    auto log = diagnostics();
    EXPECT_NE(log.find("deneme 1/6 -> committed=true, dogrulandi=true"), std::string::npos) << log;
}

TEST_F(RunFixture, AServerRestartInTheRebootWaitIsLeftToItAndOneAfterTheRebootIsHealed) {
    // An orphan only a restart removes; another program restarts adb's server right after the
    // `reboot`, and again right after the first device-owner command.
    auto orphan = orphan_only_a_reboot_removes(dir.path());
    json faults = json::array();
    for (auto match : {json::array({"reboot"}), json::array({"shell", "dpm", "set-device-owner"})}) {
        faults.push_back({{"match", match}, {"action", "server_restart"}});
    }
    phone(json::array({chat_app()}), json::array({orphan}), {{"reboot_calls", 0}, {"boot_polls", 0}},
          {{"faults", faults}});
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));

    // The reboot wait brings the phone back its own way; only the later loss is the keeper's.
    // (The seconds left, counted while the phone is away, are left out.)
    auto events = seen({"reboot-status", "connection-status", "device-owner-step"});
    std::erase_if(events, [](const std::string& line) {
        return line.find("\"secondsLeft\"") != std::string::npos;
    });
    auto renewing = std::find(events.begin(), events.end(),
                              R"(connection-status {"phase":"renewing","message":"Bağlantı yenileniyor…"})");
    ASSERT_NE(renewing, events.end());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.starts_with("connection-status"); }),
              2);
    EXPECT_EQ(*(renewing + 1), R"(connection-status {"phase":"renewed","message":""})");
    EXPECT_EQ(*(renewing - 1), R"(device-owner-step {"index":2,"status":"running"})");
    EXPECT_EQ(count_events("device-owner-error"), 0u);
    EXPECT_EQ(count_commands("-s R1 reboot"), 1u);
    EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
    EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    EXPECT_TRUE(phone_state()["installed"].contains(kChat));
}

TEST_F(RunFixture, CancelWhileTheRetryDecisionWaitsStopsTheRun) {
    phone({}, {}, {{"device_owner", {{"users", 2}}}});
    start({});
    ASSERT_TRUE(wait_event("device-owner-error"));
    ASSERT_TRUE(wait_until([&] { return !app->state().device_owner_retry.empty(); }));
    call("cancel_provisioning");
    EXPECT_TRUE(app->state().device_owner_retry.empty());
    EXPECT_TRUE(app->state().provisioning_task.empty());
    // Nothing waits any more: a late answer does nothing and the phone hears nothing more.
    auto before = commands().size();
    call("retry_provisioning");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(commands().size(), before);
    EXPECT_EQ(count_events("account-scan-update"), 2u);
}

TEST_F(RunFixture, AStartWhileARunWaitsAtThePauseReplacesIt) {
    phone();
    auto_continue = false;
    start({});
    ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
    start({});
    ASSERT_TRUE(wait_event("account-scan-update ready", 2));
    // The new run's pause is the one in the slot: "Devam Et" resumes it.
    ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
    auto_continue = true;
    ASSERT_TRUE(wait_event("provisioning-done"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen(kAllEvents),
              concat({{"account-scan-update scanning", "account-scan-update ready",
                       "account-scan-update scanning", "account-scan-update ready"},
                      owner_steps(),
                      {R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})"}}));
}

TEST_F(RunFixture, ARemovedAppOfARunEndedEarlyIsRestoredByTheNextRunWithItsNote) {
    // The operator cancels, or closes the wizard: the next run (in a new wizard, which knows
    // nothing of the first) reads the account names from the app's backup folder on the phone.
    for (bool close_wizard : {false, true}) {
        SCOPED_TRACE(close_wizard ? "wizard closed" : "cancelled");
        restart();
        phone(json::array({chat_app()}), json::array({chat_account()}));
        auto_continue = false;
        start({});
        // The clearance is done: the app is gone, its copies are on the phone.
        ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
        if (close_wizard) {
            restart();
        } else {
            call("cancel_provisioning");
        }
        EXPECT_FALSE(phone_state()["installed"].contains(kChat));
        // Never lose data: the run ended early left every copy, and the names beside them.
        EXPECT_TRUE(on_phone("/data/local/tmp/tavelle_backup/com.example.chat/base.apk"));
        EXPECT_TRUE(on_phone(
            "/data/local/tmp/tavelle_backup/com.example.chat/split_config.arm64_v8a.apk"));
        EXPECT_TRUE(on_phone("/data/local/tmp/tavelle_backup/com.example.chat/accounts.txt"));

        auto_continue = true;
        start({});
        ASSERT_TRUE(wait_event("provisioning-done"));
        EXPECT_EQ(
            seen({"provisioning-done"}),
            std::vector<std::string>{
                R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})"});
        EXPECT_EQ(seen({"restore-step"}), kRestoreAllConfirmed);
        EXPECT_TRUE(phone_state()["installed"].contains(kChat));
        EXPECT_EQ(
            count_commands("split0 '/data/local/tmp/tavelle_backup/com.example.chat/base.apk'"),
            1u);
        // The names file is never installed, and goes with the folder once the note was shown.
        EXPECT_EQ(count_commands("accounts.txt' split"), 0u);
        EXPECT_TRUE(wait_until(
            [&] { return !on_phone("/data/local/tmp/tavelle_backup/com.example.chat"); }));
    }
}

TEST_F(RunFixture, ARunCutOffAfterTheRestoreLeavesTheNoteToTheNextRun) {
    // The wizard is closed after the app came back, before `provisioning-done` showed its note:
    // the names are still in its folder, and the next run shows them.
    phone(json::array({chat_app()}), json::array({chat_account()}));
    start({});
    ASSERT_TRUE(wait_event(R"(restore-step {"index":3,"status":"done"})"));
    restart();
    EXPECT_TRUE(phone_state()["installed"].contains(kChat));
    EXPECT_TRUE(on_phone("/data/local/tmp/tavelle_backup/com.example.chat/accounts.txt"));

    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(
        seen({"provisioning-done"}),
        std::vector<std::string>{
            R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})"});
    // Nothing was restored again; the folder went once the note was shown.
    EXPECT_EQ(count_commands("pm install-create"), 1u);
    EXPECT_TRUE(wait_until(
        [&] { return !on_phone("/data/local/tmp/tavelle_backup/com.example.chat"); }));
}

TEST_F(RunFixture, AFolderThatIsTheLastCopyOfAnAppNotBackStaysAndTheAppIsListedMissing) {
    // A run restores the chat app and is cut off before `provisioning-done`: its folder stays,
    // with the account names for the note. The next run finds the app installed and keeps the
    // folder for that note; then the app leaves the phone again, and that folder is its only
    // copy. It must stay, and the app is listed as missing; a third run brings it back from it.
    struct Case {
        const char* name;
        bool signed_in_again;  // else the app is removed by hand during the pause
        const char* said;      // the diagnostic line that keeps the folder
        const char* note;      // the third run's, once the app is back
    };
    const Case cases[] = {
        // Someone signed in to the app again: the run backs it up into the same folder, removes
        // it, and every reinstall fails. The first run's note, never shown, is kept too.
        {"its account is back and all six reinstalls fail", true,
         "[restore] com.example.chat: 6 denemeden sonra da kurulum DOĞRULANAMADI (yedek dosyalar "
         "silinmeyecek).\n",
         R"({"appName":"com.example.chat","accounts":["veli@chat","ali@chat"]})"},
        {"it is removed by hand while the run waits for Devam Et", false,
         "[restore] com.example.chat: telefonda kurulu görünmüyor; yedeği telefonda kalıyor, "
         "eksik olarak bildiriliyor.\n",
         R"({"appName":"com.example.chat","accounts":["ali@chat"]})"},
    };
    const std::string folder = std::string(kBackupRoot) + "/" + std::string(kChat);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        phone(json::array({chat_app()}), json::array({chat_account()}));
        start({});
        ASSERT_TRUE(wait_event(R"(restore-step {"index":3,"status":"done"})"));
        restart();
        ASSERT_TRUE(phone_state()["installed"].contains(kChat));
        ASSERT_TRUE(on_phone(folder + "/accounts.txt"));

        if (c.signed_in_again) {
            change_phone(
                "phone[\"accounts\"].append({\"name\": \"veli@chat\", \"type\": \"com.example.chat\", "
                "\"owner\": None, \"survives_clear\": True, \"survives_uninstall\": False, "
                "\"survives_reboot\": False, \"helper_can_remove\": True}); "
                "phone[\"commit_failures\"][\"com.example.chat\"] = "
                "[\"INSTALL_FAILED_INTERNAL_ERROR\"] * 6");
            start({});
        } else {
            auto_continue = false;
            start({});
            ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
            ASSERT_EQ(adb_call("-s R1 shell pm uninstall com.example.chat"), 0);
            auto_continue = true;
        }
        ASSERT_TRUE(wait_event("provisioning-done"));
        ASSERT_TRUE(wait_until([&] { return run_ended(); }));
        // The first run never said whom to sign in to: this one does, from its record, though
        // the app is not back yet.
        EXPECT_EQ(seen({"provisioning-done"}),
                  std::vector<std::string>{
                      R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":["com.example.chat"]})"});
        EXPECT_FALSE(phone_state()["installed"].contains(kChat));
        EXPECT_TRUE(on_phone(folder + "/base.apk"));
        EXPECT_TRUE(on_phone(folder + "/split_config.arm64_v8a.apk"));
        EXPECT_NE(diagnostics().find(c.said), std::string::npos);

        // Nothing was lost: the next run restores the app from that copy, with its note.
        start({});
        ASSERT_TRUE(wait_event("provisioning-done", 2));
        ASSERT_TRUE(wait_until([&] { return run_ended(); }));
        EXPECT_EQ(seen({"provisioning-done"}).back(),
                  fmt::format(R"(provisioning-done {{"restoreNotes":[{}],"missingPackages":[]}})",
                              c.note));
        EXPECT_TRUE(phone_state()["installed"].contains(kChat));
        EXPECT_FALSE(on_phone(folder));
    }
}

TEST_F(RunFixture, ANoteLeftOnThePhoneOutlivesTheNextRunsNewBackupOfItsApp) {
    // The first run restores the chat app and is cut off before its note is shown. The next run
    // keeps the app, so its safety net backs it up again into the same folder, and is cut off at
    // the pause: the names are still beside the new copies, and a third run shows the note.
    const std::string names = std::string(kBackupRoot) + "/" + std::string(kChat) + "/accounts.txt";
    phone(json::array({chat_app()}), json::array({chat_account()}));
    start({});
    ASSERT_TRUE(wait_event(R"(restore-step {"index":3,"status":"done"})"));
    restart();
    auto_continue = false;
    start({std::string(kChat)});
    ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
    restart();
    EXPECT_EQ(count_commands("rm -rf '/data/local/tmp/tavelle_backup/com.example.chat' && mkdir"),
              2u);
    ASSERT_TRUE(on_phone(names));
    EXPECT_EQ(testing::read_file(dir / "platform-tools/sim/phone" / names.substr(1)),
              "\ntavelle-names 2\nname ali@chat\n");

    auto_continue = true;
    start({std::string(kChat)});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(
        seen({"provisioning-done"}),
        std::vector<std::string>{
            R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})"});
    EXPECT_TRUE(wait_until([&] { return run_ended(); }));
    EXPECT_FALSE(on_phone(names));
}

TEST_F(RunFixture, AnAppWhoseAccountGoesWithItsDataAloneGetsItsNote) {
    // The account goes with `pm clear`: the app stays, the person signs in again.
    phone(json::array({chat_app()}), json::array({{{"name", "ali@chat"}, {"type", kChat}}}));
    start({std::string(kChat)});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(
        seen({"provisioning-done"}),
        std::vector<std::string>{
            R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})"});
    EXPECT_EQ(count_commands("uninstall com.example.chat"), 0u);
    EXPECT_TRUE(phone_state()["installed"].contains(kChat));
}

TEST_F(RunFixture, AnOrphanOnlyARebootRemovesIsRebootedAwayOverUsbAndTheRunGoesOn) {
    // The account outlives its app and the helper cannot remove it: only a restart clears it.
    // The phone is back and booted at the first poll after the restart.
    auto orphan = orphan_only_a_reboot_removes(dir.path());
    phone(json::array({chat_app()}), json::array({orphan}),
          {{"reboot_calls", 0}, {"boot_polls", 0}});
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));

    auto events = seen(kAllEvents);
    auto first_reboot = std::find_if(events.begin(), events.end(),
                                     [](const auto& e) { return e.starts_with("reboot-status"); });
    ASSERT_NE(first_reboot, events.end());
    EXPECT_EQ(std::vector<std::string>(first_reboot, first_reboot + 7), kRebootCountdown);
    // After the restart the clearance runs again, finds the phone clean, and the setup follows.
    EXPECT_EQ(std::vector<std::string>(first_reboot + 7, first_reboot + 9),
              (std::vector<std::string>{"account-scan-update scanning",
                                        "account-scan-update ready"}));
    EXPECT_EQ(count_events("reboot-status"), 7u);
    EXPECT_EQ(events.back(),
              R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":[]})");

    EXPECT_EQ(count_commands("-s R1 reboot"), 1u);
    auto all = commands();
    auto reboot = std::find(all.begin(), all.end(), "-s R1 reboot");
    ASSERT_NE(reboot, all.end());
    EXPECT_EQ(std::count(reboot, all.end(), "-s R1 get-state"), 1);
    EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    EXPECT_TRUE(phone_state()["installed"].contains(kChat));
    EXPECT_EQ(phone_state()["accounts"], json::array());
}

TEST_F(RunFixture, AfterAWifiRebootOnANewPortEveryLaterCommandUsesTheNewSerial) {
    const std::string refusal =
        "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
        "already some accounts on the device";
    phone({}, {},
          {{"wlan_ip", "192.168.1.42"},
           {"reboot_ports", {42222}},
           {"device_owner", {{"refusals", std::vector<std::string>(9, refusal)}}}},
          {{"wireless", {{"connect", {{"192.168.1.42:41111", "R1"}}}}},
           {"mdns_services", {"adb-R1-abc\t_adb-tls-connect._tcp\t192.168.1.42:41111"}}});
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.42:41111"}})["ok"], true);
    {
        std::lock_guard lock(mutex);
        retry_answers = {"retry_device_owner_with_reboot"};
    }
    start({"com.android.settings"}, "192.168.1.42:41111");
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(seen({"provisioning-done"}),
              std::vector<std::string>{
                  R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})"});
    EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");

    auto all = commands();
    auto reboot = std::find(all.begin(), all.end(), "-s 192.168.1.42:41111 reboot");
    ASSERT_NE(reboot, all.end());
    auto first_new = std::find_if(reboot, all.end(), [](const auto& c) {
        return c.starts_with("-s 192.168.1.42:42222");
    });
    ASSERT_NE(first_new, all.end());
    for (auto it = first_new; it != all.end(); ++it) {
        EXPECT_FALSE(it->starts_with("-s 192.168.1.42:41111")) << *it;
    }
    EXPECT_EQ(std::count(first_new, all.end(),
                         "-s 192.168.1.42:42222 shell dpm set-device-owner "
                         "com.quendar.launcher/.OdakDeviceAdmin"),
              1);
}

TEST_F(RunFixture, ARebootWaitThatTimesOutEndsTheRunAndKeepsTheBackups) {
    const std::string refusal =
        "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
        "already some accounts on the device";
    // The phone never reports a finished boot after its restart.
    phone(json::array({chat_app()}), json::array({chat_account()}),
          {{"reboot_calls", 0},
           {"boot_polls", 1000},
           {"device_owner", {{"refusals", std::vector<std::string>(9, refusal)}}}});
    {
        std::lock_guard lock(mutex);
        retry_answers = {"retry_device_owner_with_reboot"};
    }
    start({});
    // A hundred polls of the simulator: generous real time for a loaded machine.
    ASSERT_TRUE(wait_event(R"(reboot-status {"phase":"timedOut")", 1, 400s));
    std::this_thread::sleep_for(300ms);
    auto statuses = seen({"reboot-status"});
    ASSERT_EQ(statuses.size(), 8u);
    EXPECT_EQ(statuses.back(), R"(reboot-status {"phase":"timedOut","secondsLeft":null})");
    EXPECT_EQ(count_events("provisioning-done"), 0u);
    EXPECT_EQ(count_commands("-s R1 get-state"), 100u);
    // Never lose data: the removed app's copies are all still there.
    EXPECT_FALSE(phone_state()["installed"].contains(kChat));
    EXPECT_TRUE(on_phone("/data/local/tmp/tavelle_backup/com.example.chat/base.apk"));
    EXPECT_TRUE(on_phone(
        "/data/local/tmp/tavelle_backup/com.example.chat/split_config.arm64_v8a.apk"));
    EXPECT_EQ(count_commands("rm -rf '/data/local/tmp/tavelle_backup/com.example.chat'"), 1u);
}

}  // namespace

TEST_F(RunFixture, ACancelWhileTheStartStillAsksThePhoneStartsNoRun) {
    // The start's first phone command (who the phone is, for its lock) takes 3 s of real time.
    phone({}, {}, {},
          {{"faults", json::array({{{"match", {"shell"}}, {"action", "hang"}, {"seconds", 3}, {"times", 1}}})}});
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    app->call("start_provisioning", start_args({}),
              [promise](CommandResult r) { promise->set_value(std::move(r)); });
    for (int i = 0; i < 500 && count_commands("shell") == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(count_commands("shell"), 0u);
    call("cancel_provisioning");
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), texts::kCancelled);
    EXPECT_EQ(count_commands("dumpsys account"), 0u);
    EXPECT_FALSE(app->state().provisioning_task.holds([](const TaskHandle&) { return true; }));
}

}  // namespace tavelle::provision
