// Refusals met in the middle of a whole setup, on the simulator's switches: each is named with its
// code's sentence where it happened (a step row, or the phone check the run goes back to), the
// command the phone refused is not sent again by itself, nothing the customer had is lost, and the
// run finishes once the person at the phone has mended it. Installs on a phone that asks its
// person first show what to tap while they wait.
#include "fixture.hpp"
#include "lib/core_texts.hpp"

namespace tavelle::provision::midrun {
namespace {

using provision::kBackupRoot;

constexpr std::string_view kChat = "com.whatsapp";

json chat_app() {
    return {{"package", kChat}, {"label", "WhatsApp"}};
}
json chat_account(bool survives_clear = false) {
    return {{"name", "ali@chat"},
            {"type", "com.whatsapp"},
            {"owner", kChat},
            {"survives_clear", survives_clear}};
}

json phone_of(json props, json more) {
    props["ro.product.model"] = "Phone";
    props["ro.product.device"] = "phone";
    props["sys.boot_completed"] = "1";
    json device = {{"serial", "R1"}, {"props", props}};
    for (auto& [k, v] : more.items())
        device[k] = v;
    return device;
}
const json kXiaomi = {{"ro.miui.ui.version.name", "V14"}};
const json kStock = json::object();
const json kLauncher = {{"package", "com.quendar.launcher"}, {"label", "Tavelle"}};

class MidRun : public RunFixture {
  protected:
    void install(const json& device) {
        testing::install_phone_sim(dir.path(), json({{"devices", json::array({device})}}).dump());
    }
    void beside(std::string_view file, std::string_view package) {
        testing::make_sim_apk(dir / std::string(file), std::string(package));
    }
    // The last phone-check that said the phone is blocked, as sent.
    json last_blocked() {
        auto checks = seen({R"(phone-check {"phase":"blocked")"});
        if (checks.empty()) return json();
        return json::parse(checks.back().substr(std::string_view("phone-check ").size()));
    }
    bool chat_installed() { return phone_state()["installed"].contains(std::string(kChat)); }
};

TEST_F(MidRun, ARefusalIsNamedWhereItHappensAndTheRunGoesOnOnceThePhoneIsMended) {
    struct Case {
        const char* name;
        json device;
        // Beside the wizard: the launcher's APK (the check installs it, so the phone has shown
        // that it takes installs) and the account helper's.
        bool launcher_apk = false;
        bool helper_apk = false;
        // Done to the phone at the accounts screen's pause, before the device-owner setup.
        const char* at_pause = nullptr;
        // The refusal the run waits on in the phone check, with the sentence the step that met
        // it shows (in the check itself when `step` is empty); none when `code` is empty.
        std::string code;
        std::string_view sentence;
        std::string step;
        // What the person does then, and whether they press "Tekrar kontrol et" after it.
        const char* mend = nullptr;
        bool recheck = false;
        // Accounts of this type the operator removes by hand when asked.
        const char* by_hand = nullptr;
        std::size_t clears;
        std::size_t uninstalls;
    };
    const Case cases[] = {
        {"pm clear refused, installs not shown: named, sent once, the app stays",
         phone_of(kStock, {{"packages", {kLauncher, chat_app()}},
                           {"accounts", {chat_account()}},
                           {"refuses", {{"clear", "forbidden"}}}}),
         false, false, nullptr, "clearBlocked", texts::kCheckSettingsRefused, "",
         R"(phone["refuses"]["clear"] = False)", true, nullptr, 2, 0},
        {"Xiaomi's pm clear refused twice: the app stays and its account is the operator's",
         phone_of(kXiaomi, {{"packages", {kLauncher, chat_app()}},
                            {"accounts", {chat_account()}},
                            {"refuses", {{"clear", "permission"}}}}),
         false, false, nullptr, "clearBlocked", texts::kCheckSettingsXiaomi, "", "pass", true,
         "com.whatsapp", 2, 0},
        {"pm clear refused on a phone that took the launcher's install: removed and put back",
         phone_of(kStock, {{"packages", {chat_app()}},
                           {"accounts", {chat_account()}},
                           {"refuses", {{"clear", "forbidden"}}}}),
         true,
         false,
         nullptr,
         "",
         {},
         "",
         nullptr,
         false,
         nullptr,
         1,
         1},
        {"the helper's install refused: named, no restart, the helper installed afterwards",
         phone_of(kStock, {{"packages", {kLauncher}},
                           {"accounts", {chat_account()}},
                           {"refuses", {{"installs", "user_restricted"}}}}),
         false, true, nullptr, "installBlocked", texts::kCheckInstallRefused, "",
         R"(phone["refuses"]["installs"] = False)", true, nullptr, 0, 0},
        {"a restored app's commit refused: named on the restore row, its backup kept",
         phone_of(kStock, {{"packages", {chat_app()}},
                           {"accounts", {chat_account(true)}},
                           {"commit_failures",
                            {{kChat,
                              {"INSTALL_FAILED_USER_RESTRICTED: Install canceled by "
                               "user"}}}}}),
         true, false, nullptr, "installBlocked", texts::kCheckInstallRefused, "restore-step", "pass",
         true, nullptr, 1, 1},
        {"settings refused mid-run: named on the protection row, goes on once they are allowed",
         phone_of(kStock, {{"packages", {kLauncher}}}), false, false,
         R"(phone["refuses"]["settings"] = True)", "shellPermissionsBlocked", texts::kCheckSettingsRefused,
         "device-owner-step", R"(phone["refuses"]["settings"] = False)", false, nullptr, 0, 0},
        {"the grant refused mid-run (no setting is): held until the operator checks again",
         phone_of(kStock, {{"packages", {kLauncher}}}), false, false,
         R"(phone["refuses"]["grants"] = True)", "shellPermissionsBlocked", texts::kCheckSettingsRefused,
         "device-owner-step", R"(phone["refuses"]["grants"] = False)", true, nullptr, 0, 0},
        {"Xiaomi's shell loses the right to make admins: named on the activation row",
         phone_of(kXiaomi, {{"packages", {kLauncher}}}), false, false,
         R"(phone["refuses"]["device_admins"] = True)", "shellPermissionsBlocked",
         texts::kCheckSettingsXiaomi, "device-owner-step",
         R"(phone["refuses"]["device_admins"] = False)", true, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        install(c.device);
        if (c.launcher_apk) beside("launcher.apk", "com.quendar.launcher");
        if (c.helper_apk) beside("orphan-helper.apk", "com.quendar.accountsim");
        hand_removes_type = c.by_hand;
        auto_continue = c.at_pause == nullptr;
        start({});
        if (c.at_pause) {
            ASSERT_TRUE(wait_until([&] { return !app->state().accounts_cleared.empty(); }));
            change_phone(c.at_pause);
            auto_continue = true;
        }
        if (!c.code.empty()) {
            ASSERT_TRUE(wait_event(R"(phone-check {"phase":"blocked")"));
            auto blocked = last_blocked();
            ASSERT_FALSE(blocked["blockers"].empty()) << blocked.dump();
            EXPECT_EQ(blocked["blockers"][0]["code"], c.code) << blocked.dump();
            if (c.step.empty()) {
                EXPECT_EQ(blocked["blockers"][0]["message"], c.sentence) << blocked.dump();
            } else {
                auto rows = seen({c.step + R"( {"index")"});
                const auto named = std::count_if(rows.begin(), rows.end(), [&](const auto& r) {
                    return r.find(R"("status":"error")") != std::string::npos &&
                           json::parse(r.substr(c.step.size() + 1)).value("message", "") ==
                               c.sentence;
                });
                EXPECT_EQ(named, 1) << c.step;
            }
            // Waiting, the phone keeps what it had: the app, or its copy (the helper's account
            // is an orphan: its app was never there).
            if (c.device.contains("accounts") && !c.helper_apk) {
                EXPECT_TRUE(chat_installed() ||
                            on_phone(std::string(kBackupRoot) + "/com.whatsapp"));
            }
            EXPECT_EQ(count_events("provisioning-done"), 0u);
            EXPECT_EQ(count_commands(" reboot"), 0u);
            if (std::string_view(c.mend) != "pass") change_phone(c.mend);
            if (c.recheck) call("recheck_phone_now");
        } else {
            EXPECT_EQ(count_events(R"(phone-check {"phase":"blocked")"), 0u);
        }
        ASSERT_TRUE(wait_event("provisioning-done", 1, 200s));
        EXPECT_EQ(count_commands("shell pm clear"), c.clears);
        EXPECT_EQ(count_commands(" uninstall com.whatsapp"), c.uninstalls);
        EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
        if (c.device.contains("accounts") && !c.helper_apk) {
            EXPECT_TRUE(chat_installed()) << "the customer's app is on the phone at the end";
        }
        EXPECT_EQ(count_events("device-owner-error"), 0u);
        EXPECT_TRUE(phone_state()["accounts"].empty());
        hand_removes_type = nullptr;
    }
}

TEST_F(MidRun, AnInstallThatWaitsForThePhonesQuestionSaysWhatToTapAndItsNoIsNamed) {
    const auto waiting =
        "install-confirm " +
        nlohmann::ordered_json({{"phase", "waiting"}, {"message", texts::kTapInstallOnPhone}})
            .dump();
    const std::string done = R"(install-confirm {"phase":"done","message":""})";
    struct Case {
        const char* name;
        json answers;
        // The refusal of the restore's install the run waits on; none when empty.
        std::string code;
        // The launcher's installs sent (one per question asked of the phone), at least.
        std::size_t launcher_installs;
    };
    const Case cases[] = {
        {"tapped after a second: the run goes on",
         json::array({{{"answer", "accept"}, {"seconds", 1}}}), "", 1},
        {"not answered in time, tapped at the next question",
         json::array({{{"answer", "never"}}, {{"answer", "accept"}, {"seconds", 1}}}), "", 2},
        {"\"No\" for the restored app, which the phone then remembers",
         json::array(
             {{{"answer", "accept"}, {"seconds", 1}}, {{"answer", "refuse"}, {"seconds", 1}}}),
         "installConfirmOnPhone", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        install(phone_of(kXiaomi,
                         {{"packages", {chat_app()}},
                          {"accounts", {chat_account(true)}},
                          {"install_confirm", {{"answers", c.answers}, {"gives_up_seconds", 1}}}}));
        beside("launcher.apk", "com.quendar.launcher");
        start({});
        ASSERT_TRUE(wait_event("install-confirm"));
        EXPECT_EQ(seen({"install-confirm"}).front(), waiting);
        if (!c.code.empty()) {
            ASSERT_TRUE(wait_event(R"(phone-check {"phase":"blocked")", 1, 200s));
            auto blocked = last_blocked();
            EXPECT_EQ(blocked["blockers"][0]["code"], c.code) << blocked.dump();
            EXPECT_EQ(blocked["blockers"][0]["message"], texts::kRefusalInstallConfirm);
            auto rows = seen({R"(restore-step {"index":1,"status":"error")"});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_NE(rows[0].find(R"("message")"), std::string::npos) << rows[0];
            // Its copy waits on the phone; the phone's "No" stands until its person lifts it.
            EXPECT_FALSE(chat_installed());
            EXPECT_TRUE(on_phone(std::string(kBackupRoot) + "/com.whatsapp"));
            EXPECT_GE(count_commands("pm install-commit"), 2u) << "sent again in the window";
            change_phone(
                R"(phone["install_refused"] = []; )"
                R"(phone["install_confirm"]["answers"] = [{"answer": "accept", "seconds": 1}])");
            call("recheck_phone_now");
        }
        ASSERT_TRUE(wait_event("provisioning-done", 1, 200s));
        EXPECT_TRUE(chat_installed());
        // Every wait shown ends.
        EXPECT_EQ(count_events(waiting), count_events(done));
        EXPECT_GE(count_events(waiting), 2u) << "the launcher's install and the restore's";
        EXPECT_EQ(count_commands("install --user 0 -r -d"), c.launcher_installs);
    }
}

}  // namespace
}  // namespace tavelle::provision::midrun
