// No success without proof: whole setups against the simulator, read back at the end. A clean
// phone that does not keep its settings is never shown as locked down,
// names what it lacks and is completed by "Tekrar Dene" once its switch is on; a phone whose
// maker refuses the device owner gets every removed app back and no further attempt.

#include "fixture.hpp"
#include "lib/core_texts.hpp"
#include "record/reader.hpp"

namespace tavelle::provision {
namespace {

constexpr std::string_view kRefusedChat = "com.whatsapp";

// Settings and a grant that the phone answers as taken but does not keep (a refusal the phone
// words as nothing at all), once each: only the read-back can tell.
json settings_not_kept() {
    return json::array({
        {{"match", {"shell", "settings", "put", "secure"}},
         {"action", "output"},
         {"stdout", ""},
         {"times", 2}},
        {{"match", {"shell", "pm", "grant"}}, {"action", "output"}, {"stdout", ""}, {"times", 1}},
    });
}

class Lockdown : public RunFixture {
  protected:
    // Every result as sent, whole (the fixture's lines leave a complete lockdown out).
    std::mutex results_mutex;
    std::vector<json> results;
    void SetUp() override {
        RunFixture::SetUp();
        app->events().listen([this](std::string_view name, const nlohmann::ordered_json& payload) {
            if (name != "provisioning-done") return;
            std::lock_guard lock(results_mutex);
            results.push_back(json::parse(payload.dump()));
        });
    }
    // The fixture's own listener hears a result before this one does: wait for it here too.
    json result(std::size_t i) {
        wait_until([&] {
            std::lock_guard lock(results_mutex);
            return i < results.size();
        });
        std::lock_guard lock(results_mutex);
        return i < results.size() ? results[i] : json();
    }

    record::Summary recorded() {
        record::Summary summary;
        wait_until([&] {
            auto listing = record::list_records(dir / "runs");
            if (listing.records.size() != 1) return false;
            summary = listing.records[0];
            return summary.outcome != "interrupted";
        });
        return summary;
    }
};

TEST_F(Lockdown, ACleanPhoneIsReadBackLockedDown) {
    phone(json::array({{{"package", "com.example.keep"}}}));
    start({"com.example.keep"});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(count_events("provisioning-done"), 1u);
    EXPECT_EQ(result(0)["lockdown"],
              json::parse(R"({"complete":true,"missing":[],"advice":[]})"));
    ASSERT_TRUE(wait_until([&] { return run_ended(); }));
    // Each thing the setup did was asked of the phone after it.
    auto all = commands();
    for (auto readback : {"-s R1 shell settings get secure enabled_accessibility_services",
                          "-s R1 shell dumpsys package com.quendar.launcher",
                          "-s R1 shell dumpsys deviceidle whitelist"}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), readback), 1) << readback;
    }
    // The phone check reads (and writes back) this one before the run changes anything.
    const auto* enabled = "-s R1 shell settings get secure accessibility_enabled";
    EXPECT_EQ(std::count(all.begin(), all.end(), enabled), 2) << enabled;
    EXPECT_EQ(count_commands("EXPORT_CONFIG"), 2u)
        << "the wait for the launcher to store the configuration's, and the readback's";
    EXPECT_EQ(count_commands("shell dpm list-owners"), 4u)
        << "the phone check's, the activation's, the owner settling's and the readback's";
    EXPECT_EQ(recorded().lockdown_complete, true);
    // No run waits: a "Tekrar Dene" now is told so.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    app->call("reapply_lockdown", {{"deviceId", "R1"}},
              [promise](CommandResult r) { promise->set_value(std::move(r)); });
    auto answer = promise->get_future().get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), texts::kNothingToReapply);
}

// (A refusal the phone words is named where it happens and sends the run back to the phone
// check: midrun_test.cpp.)
TEST_F(Lockdown, SettingsThePhoneDidNotKeepAreNamedAndTheReapplyCompletesThePhone) {
    phone({}, {}, {{"props", {{"ro.product.model", "2201117TY"}, {"ro.product.device", "spes"},
                              {"sys.boot_completed", "1"}, {"ro.miui.ui.version.name", "V14"}}}},
          {{"faults", settings_not_kept()}});
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    auto first = result(0)["lockdown"];
    EXPECT_EQ(first["complete"], false);
    EXPECT_EQ(first["missing"], json({"accessibilityService", "secureSettingsPermission"}));
    ASSERT_EQ(first["advice"].size(), 2u);
    for (const auto& advice : first["advice"]) {
        EXPECT_NE(advice["message"].get<std::string>().find(texts::kCheckSettingsXiaomi),
                  std::string::npos)
            << advice;
    }
    // The phone holds nothing of the settings it did not keep.
    EXPECT_FALSE(phone_state()["settings"]["secure"].contains("enabled_accessibility_services"));
    EXPECT_EQ(phone_state()["grants"], json::array());

    // Not done: the run waits for "Tekrar Dene", and its record is not finished.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(run_ended());
    EXPECT_TRUE(record::list_records(dir / "runs").records.at(0).outcome == "interrupted");
    // Another phone's button reaches nothing.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    app->call("reapply_lockdown", {{"deviceId", "R2"}},
              [promise](CommandResult r) { promise->set_value(std::move(r)); });
    EXPECT_FALSE(promise->get_future().get().has_value());

    // The switch is on now (the faults are used up): only what was missing is applied again.
    EXPECT_EQ(call("reapply_lockdown", {{"deviceId", "R1"}}), json(nullptr));
    ASSERT_TRUE(wait_event("provisioning-done", 2));
    auto second = result(1);
    EXPECT_EQ(second["lockdown"], json::parse(R"({"complete":true,"missing":[],"advice":[]})"));
    EXPECT_EQ(second["restoreNotes"], json::array());
    ASSERT_TRUE(wait_until([&] { return run_ended(); }));
    EXPECT_EQ(count_commands("shell settings put secure enabled_accessibility_services"), 2u);
    EXPECT_EQ(count_commands("shell settings put secure accessibility_enabled 1"), 2u);
    EXPECT_EQ(count_commands("shell pm grant"), 2u);
    EXPECT_EQ(count_commands("shell settings put global window_animation_scale"), 1u);
    EXPECT_EQ(count_commands("shell dumpsys deviceidle whitelist +"), 1u);
    EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
    EXPECT_EQ(count_commands("PUSH_CONFIG"), 1u);
    // Read back twice, the second time after the reapply.
    EXPECT_EQ(count_commands("shell dumpsys package com.quendar.launcher"), 2u);
    EXPECT_EQ(phone_state()["settings"]["secure"]["enabled_accessibility_services"],
              "com.quendar.launcher/.KioskAccessibilityService");

    auto summary = recorded();
    EXPECT_EQ(summary.outcome, "finished");
    EXPECT_EQ(summary.lockdown_complete, true);
}

TEST_F(Lockdown, AResultThatIsNotLockedDownEndsWithACancel) {
    phone({}, {}, {}, {{"faults", settings_not_kept()}});
    start({});
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(result(0)["lockdown"]["complete"], false);
    call("cancel_provisioning");
    EXPECT_TRUE(app->provisioner().wait_for_runs(10s));
    auto summary = recorded();
    EXPECT_EQ(summary.outcome, "cancelled");
    EXPECT_EQ(summary.lockdown_complete, false);
    EXPECT_EQ(summary.lockdown_missing,
              (std::vector<std::string>{"accessibilityService", "secureSettingsPermission"}));
}

TEST_F(Lockdown, TheMakersRefusalPutsEveryAppBackWithoutAnotherAttempt) {
    // An app whose account outlives its removal and the helper (beside the wizard): the helper is
    // installed for it, then a restart clears it.
    std::string helper = "python3 '" + std::string(TAVELLE_SOURCE_DIR) +
                         "/tools/phone-sim/make_apk.py' '" +
                         (dir.path() / "orphan-helper.apk").string() + "' com.quendar.accountsim";
    ASSERT_EQ(std::system(helper.c_str()), 0);
    const std::string refusal =
        "java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99";
    phone(json::array({{{"package", kRefusedChat}, {"label", "WhatsApp"}, {"splits", {"config.arm64_v8a"}}},
                       {{"package", "com.example.keep"}}}),
          json::array({{{"name", "+905321112233"},
                        {"type", kRefusedChat},
                        {"survives_clear", true},
                        {"survives_uninstall", true},
                        {"helper_can_remove", false}}}),
          {{"device_owner", {{"refusals", {refusal, refusal, refusal}}}},
           {"props", {{"ro.product.model", "CPH2211"}, {"ro.product.device", "OP4F7FL1"},
                      {"sys.boot_completed", "1"}, {"ro.build.version.opporom", "V13.1"}}}});
    start({"com.example.keep"});
    ASSERT_TRUE(wait_event("device-owner-error"));
    ASSERT_TRUE(wait_until([&] { return run_ended(); }));

    nlohmann::ordered_json expected;
    expected["message"] = texts::kOwnerRefusedByMaker;
    expected["canRetryReboot"] = false;
    expected["canRetry"] = false;
    nlohmann::ordered_json note;
    note["appName"] = kRefusedChat;
    note["accounts"] = {"+905321112233"};
    expected["restoreNotes"] = nlohmann::ordered_json::array({note});
    expected["missingPackages"] = json::array();
    EXPECT_EQ(seen({"device-owner-error"}),
              std::vector<std::string>{"device-owner-error " + expected.dump()});
    EXPECT_EQ(count_events("provisioning-done"), 0u);
    // One attempt, and none after it.
    EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
    EXPECT_TRUE(app->state().device_owner_retry.empty());

    // Every app back on the phone, the helper gone, the folders of apps that are back removed.
    auto installed = phone_state()["installed"];
    EXPECT_TRUE(installed.contains(kRefusedChat));
    EXPECT_TRUE(installed.contains("com.example.keep"));
    EXPECT_FALSE(installed.contains("com.quendar.accountsim"));
    EXPECT_GE(count_commands("shell pm install-commit"), 1u);
    EXPECT_FALSE(on_phone("/data/local/tmp/tavelle_backup/com.whatsapp"));
    EXPECT_FALSE(on_phone("/data/local/tmp/tavelle_backup/com.example.keep"));
    EXPECT_EQ(count_commands("orphan-helper.apk"), 1u) << "the helper was installed";
    // Once before its install (an older copy goes first), once when the phone is put back.
    EXPECT_EQ(count_commands("uninstall com.quendar.accountsim"), 2u);

    auto summary = recorded();
    EXPECT_EQ(summary.outcome, "makerRefused");
    EXPECT_EQ(summary.last_error, texts::kOwnerRefusedByMaker);
}

}  // namespace
}  // namespace tavelle::provision
