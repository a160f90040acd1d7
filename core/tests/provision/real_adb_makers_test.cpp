// Makers' phones as a new user meets them, through the real adb 34 client against the simulator's
// daemon face: a Xiaomi phone from the box, a Samsung phone with a Secure Folder, a phone whose
// settings are refused in the middle of the run, and a ColorOS phone that refuses the launcher as
// device owner. Each waits on the clock that skips ahead while no adb process runs, and on real
// time only for adb itself, within bounds.

#include <cstdio>

#include "lib/core_texts.hpp"
#include "maker_phone.hpp"
#include "real_adb_fixture.hpp"

namespace tavelle::provision {
namespace real_adb_makers {
namespace {

using V = std::vector<std::string>;

const V kKept = {"com.whatsapp", "tr.gov.turkiye.edevlet.kapisi"};
constexpr std::string_view kLockedDown = R"({"complete":true,"missing":[],"advice":[]})";

class RealAdbMakers : public RealAdbRun {
  protected:
    RunPayloads payloads;
    std::string serial;   // the scenario's
    std::string address;  // the client's, 127.0.0.1:PORT
    std::set<std::string> apps_before;
    std::chrono::steady_clock::time_point started;

    void SetUp() override {
        RealAdbRun::SetUp();
        payloads.listen(*app, dir.path());
        started = std::chrono::steady_clock::now();
    }
    void TearDown() override {
        if (!address.empty()) {
            std::printf("[real adb] %s: %zu phone commands, %.1f s\n",
                        ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                        commands().size(),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count());
            std::fflush(stdout);
        }
        RealAdbRun::TearDown();
    }

    // The scenario's phone served by the daemon and connected through the client, with the
    // launcher's APK and the helper's beside the wizard; false after a failure.
    bool serve(const json& scenario) {
        phones.reset();
        serial = scenario["devices"][0]["serial"].get<std::string>();
        apps_before = scenario_apps(scenario);
        testing::install_phone_sim(dir.path(), scenario.dump());
        testing::make_sim_apk(dir / "launcher.apk", "com.quendar.launcher");
        testing::make_sim_apk(dir / "orphan-helper.apk", "com.quendar.accountsim");
        phones.emplace(dir.path(), *client, std::vector<std::string>{serial});
        if (!phones->ok()) {
            ADD_FAILURE() << phones->error();
            return false;
        }
        address = phones->address(serial);
        return true;
    }

    void person(const std::string& what) {
        EXPECT_EQ(phones->sim(fmt::format("--sim-person {} {}", serial, what)), 0) << what;
    }

    // The first check's payload once it has been sent.
    json first_check() {
        if (!wait_until([&] { return !payloads.of("phone-check").empty(); }, 60s)) return json();
        return payloads.of("phone-check").front().payload;
    }

    // Lets the blocked run check the phone `times` more by itself.
    void let_it_check_again(int times) {
        const auto checks = count_commands("shell pm list users");
        EXPECT_TRUE(wait_until(
            [&] { return count_commands("shell pm list users") >= checks + times; }, 60s));
    }

    // Until `done` holds or the run ends (real time, bounded): each time the accounts screen asks
    // for accounts removed by hand, the person removes those of `type`.
    void play_accounts(std::string_view type, const std::function<bool()>& done) {
        std::size_t asked_done = 0;
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (!done() && !run_ended()) {
            if (std::chrono::steady_clock::now() > end) {
                std::lock_guard lock(mutex);
                ADD_FAILURE() << "the run did not get there; events:\n  "
                              << fmt::format("{}", fmt::join(events, "\n  "));
                return;
            }
            if (const auto asked = count_events("account-scan-update waitingManual");
                asked > asked_done) {
                asked_done = asked;
                if (!type.empty()) person("remove-accounts " + std::string(type));
                call("recheck_accounts_now");
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    void expect_every_app_back() {
        const auto installed = phone_state(serial)["installed"];
        for (const auto& package : apps_before) {
            EXPECT_TRUE(installed.contains(package)) << package << " is gone";
        }
        // adb 34 sends `adb uninstall PKG` as `pm 'uninstall' 'PKG'`.
        const auto all = commands();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& c) {
            return c.find("uninstall") != std::string::npos &&
                   c.find(kRemovedApp) != std::string::npos;
        })) << "the clearance removed it";
    }
    void expect_locked_down() {
        const auto done = payloads.of("provisioning-done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].payload["lockdown"], json::parse(kLockedDown));
        EXPECT_EQ(done[0].payload["missingPackages"], json::array());
        EXPECT_EQ(payloads.of("device-owner-error").size(), 0u);
        EXPECT_EQ(phone_state(serial)["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    }
};

TEST_F(RealAdbMakers, AXiaomiFromTheBoxIsToldBothSwitchesAndFinishesOnceTheyAreOn) {
    ASSERT_TRUE(serve(maker_scenario("xiaomi-from-the-box")));
    start(kKept, address);
    const auto first = first_check();
    EXPECT_EQ(first["phase"], "blocked");
    EXPECT_EQ(RunPayloads::codes(first["blockers"]),
              (V{"installBlocked", "shellPermissionsBlocked"}))
        << first.dump();
    EXPECT_EQ(RunPayloads::codes(first["warnings"]), V{"installConfirmOnPhone"});
    EXPECT_EQ(first["blockers"][0]["message"], texts::kCheckInstallXiaomi);
    EXPECT_EQ(first["blockers"][1]["message"], texts::kCheckSettingsXiaomi);
    let_it_check_again(2);

    // One switch on: the other is still named, and still nothing is cleared or removed.
    person("allow install_via_usb");
    call("recheck_phone_now");
    ASSERT_TRUE(wait_event(R"(phone-check {"phase":"blocked","blockers":[{"code":"shellPermissionsBlocked")",
                           1, 60s));
    let_it_check_again(1);
    EXPECT_EQ(count_events("account-scan-update"), 0u);
    EXPECT_EQ(payloads.lost_while_blocked(commands()), V{});

    // Both on (which signs a Xiaomi account in, for the person to remove when asked).
    person("allow usb_debugging_security_settings");
    call("recheck_phone_now");
    play_accounts("com.xiaomi", [&] { return !payloads.of("provisioning-done").empty(); });
    expect_locked_down();
    expect_every_app_back();
    EXPECT_EQ(payloads.of("phone-check").back().payload["phase"], "ready");
    EXPECT_EQ(payloads.lost_while_blocked(commands()), V{});
}

TEST_F(RealAdbMakers, ASamsungWithASecureFolderListsItsAppsIsToldToRemoveItAndFinishesOnceItIsGone) {
    // Auto Blocker already off; the Secure Folder (user 150, which the shell may not see) there.
    auto scenario = maker_scenario("samsung-secure-folder");
    auto& device = scenario["devices"][0];
    device["refuses"] = {{"installs", false}};
    device["users"] = json::array({{{"id", 0}}, {{"id", 150}}});
    ASSERT_TRUE(serve(scenario));

    auto listed = call("list_apps", {{"deviceId", address}});
    ASSERT_TRUE(listed.is_array()) << listed;
    std::map<std::string, json> by_package;
    for (const auto& app : listed) by_package[app["pkg"].get<std::string>()] = app;
    for (const auto& package : apps_before) {
        ASSERT_TRUE(by_package.contains(package)) << package << " not listed: " << listed;
        EXPECT_TRUE(by_package[package].value("icon", "").starts_with(
            "data:image/png;base64,iVBORw0KGgo"))
            << by_package[package];
    }
    EXPECT_EQ(by_package["com.whatsapp"]["name"], "WhatsApp");
    // An icon from the APK itself, through the client's shell.
    auto icon = call("extract_app_icon", {{"deviceId", address}, {"pkg", "com.whatsapp"}});
    EXPECT_TRUE(icon.is_string() &&
                icon.get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"))
        << icon;

    const auto check = call("check_phone", {{"deviceId", address}});
    EXPECT_EQ(check["ready"], false);
    ASSERT_EQ(RunPayloads::codes(check["blockers"]), V{"extraUsers"}) << check.dump();
    EXPECT_EQ(check["blockers"][0]["message"],
              fmt::format(fmt::runtime(texts::kCheckSecureFolder), "Secure Folder",
                          texts::kRemoveSecureFolder));

    start(kKept, address);
    EXPECT_EQ(first_check()["blockers"], check["blockers"]);
    let_it_check_again(2);
    EXPECT_EQ(payloads.lost_while_blocked(commands()), V{});

    person("remove-user 150");
    call("recheck_phone_now");
    play_accounts("com.osp.app.signin", [&] { return !payloads.of("provisioning-done").empty(); });
    expect_locked_down();
    expect_every_app_back();
    EXPECT_EQ(payloads.lost_while_blocked(commands()), V{});
}

TEST_F(RealAdbMakers, SettingsRefusedMidRunNeverEndAsLockedDownAndNameWhatIsMissing) {
    ASSERT_TRUE(serve(maker_scenario("stock-android")));
    auto_continue = false;
    start(kKept, address);
    ASSERT_TRUE(wait_event("account-scan-update ready", 1, 60s));
    // The check found the phone taking settings; now, before the setup, it refuses them.
    EXPECT_EQ(first_check()["phase"], "ready");
    person("refuse settings");
    person("refuse grants");
    call("resume_provisioning_after_accounts");
    // Either the result names what the phone lacks, or the run goes back to the phone check,
    // which names the switch; neither is ever "locked down".
    const auto back_to_check = [&] { return payloads.waits_begun() > 0; };
    ASSERT_TRUE(wait_until(
        [&] { return !payloads.of("provisioning-done").empty() || back_to_check(); }, 60s));
    if (back_to_check()) {
        const auto blocked = payloads.of("phone-check").back().payload;
        EXPECT_EQ(RunPayloads::codes(blocked["blockers"]), V{"shellPermissionsBlocked"})
            << blocked.dump();
    } else {
        const auto result = payloads.of("provisioning-done").front().payload;
        EXPECT_EQ(result["lockdown"]["complete"], false) << result.dump();
        EXPECT_EQ(result["lockdown"]["missing"],
                  json({"accessibilityService", "secureSettingsPermission"}))
            << result.dump();
        ASSERT_EQ(result["lockdown"]["advice"].size(), 2u);
        for (const auto& advice : result["lockdown"]["advice"]) {
            EXPECT_FALSE(advice["message"].get<std::string>().empty()) << advice;
        }
    }
    // Not done: the run waits (for "Tekrar Dene", or for the switch); a cancel ends it as it is.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(run_ended());
    call("cancel_provisioning");
    EXPECT_TRUE(app->provisioner().wait_for_runs(30s));
    for (const auto& done : payloads.of("provisioning-done")) {
        EXPECT_EQ(done.payload["lockdown"]["complete"], false) << done.payload.dump();
    }
    EXPECT_FALSE(phone_state(serial)["settings"]["secure"].contains(
        "enabled_accessibility_services"));
}

TEST_F(RealAdbMakers, AColorOsRefusalLeavesEveryAppBack) {
    ASSERT_TRUE(serve(maker_scenario("oppo-permission-monitoring")));
    start(kKept, address);
    const auto first = first_check();
    EXPECT_EQ(RunPayloads::codes(first["warnings"]), V{"makerMayRefuseOwner"}) << first.dump();
    person("allow permission_monitoring");
    person("remove-user 999");
    call("recheck_phone_now");
    play_accounts("", [&] { return !payloads.of("device-owner-error").empty(); });
    ASSERT_TRUE(wait_until([&] { return run_ended(); }, 60s));

    const auto errors = payloads.of("device-owner-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["canRetry"], false) << errors[0].payload.dump();
    EXPECT_EQ(errors[0].payload["message"], texts::kOwnerRefusedByMaker);
    EXPECT_EQ(errors[0].payload["missingPackages"], json::array());
    EXPECT_EQ(count_events("provisioning-done"), 0u);
    EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
    expect_every_app_back();
    const auto phone = phone_state(serial);
    EXPECT_FALSE(phone["installed"].contains("com.quendar.accountsim"));
    EXPECT_FALSE(on_phone(std::string(kBackupRoot) + "/" + std::string(kRemovedApp)));
    EXPECT_EQ(payloads.lost_while_blocked(commands()), V{});
}

}  // namespace
}  // namespace real_adb_makers
}  // namespace tavelle::provision
