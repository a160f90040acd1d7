// Whole setups on the simulator's phones of every Android version from 8: the old dpm tool of 8
// to 11 (no `list-owners`, the owner read from `dumpsys device_policy`) and `cmd device_policy`
// of 12 on. Each is set up with one activation and can be edited afterwards; a second setup of
// the same phone, whose dpm then says the device owner is already set, ends as a success too.
#include "fixture.hpp"

namespace tavelle::provision {
namespace {

constexpr std::string_view kAdmin = "com.quendar.launcher/.OdakDeviceAdmin";

TEST_F(RunFixture, EveryAndroidVersionFromEightIsSetUpOnceAndCanBeEdited) {
    for (int android : {8, 9, 10, 11, 12, 13, 14, 15}) {
        SCOPED_TRACE(fmt::format("Android {}", android));
        restart();
        // With the shell protocol on 9 and 13, the old tool's usage reaches standard error only.
        const bool shell_v2 = android == 9 || android == 13;
        phone(json::array({{{"package", "com.example.keep"}}}), json::array(),
              {{"android", android}, {"shell_v2", shell_v2}});
        start({"com.example.keep"});
        ASSERT_TRUE(wait_event("provisioning-done"));
        EXPECT_EQ(seen({"provisioning-done", "device-owner-error"}),
                  std::vector<std::string>{
                      R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})"});
        EXPECT_EQ(phone_state()["owner"], kAdmin);
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
        // The phone check's, then the activation's.
        EXPECT_EQ(count_commands("shell dpm list-owners"), 2u);
        // Only where list-owners is unknown does the run read the dump.
        EXPECT_EQ(count_commands("shell dumpsys device_policy"), android <= 11 ? 1u : 0u);

        // The editing visit: the phone is still set up, its list reads back, a change is sent.
        auto setup = call("get_phone_setup", {{"deviceId", "R1"}});
        EXPECT_EQ(setup["launcherInstalled"], true);
        EXPECT_EQ(setup["deviceOwner"], true);
        EXPECT_EQ(call("get_current_whitelist", {{"deviceId", "R1"}}),
                  json::array({"com.example.keep"}));
        EXPECT_EQ(call("update_whitelist", {{"deviceId", "R1"},
                                            {"selectedPackages", {"com.example.keep", "org.new"}},
                                            {"customerName", "Ayşe Yılmaz"},
                                            {"serverDeviceNumber", "42"}}),
                  json(nullptr));
        EXPECT_EQ(phone_state()["launcher"]["config"]["allowed_packages"],
                  "com.example.keep,org.new");
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
    }
}

TEST_F(RunFixture, ASecondSetupOfAnOwnedPhoneIsNoOtherManagement) {
    for (int android : {8, 11, 12, 14}) {
        SCOPED_TRACE(fmt::format("Android {}", android));
        restart();
        phone({}, {}, {{"android", android}});
        start({});
        ASSERT_TRUE(wait_event("provisioning-done"));
        ASSERT_TRUE(wait_until([&] { return run_ended(); }));
        // The second activation is refused ("device owner is already set"; from 13 after
        // "... was already an admin for user 0. No need to set it again."), but the launcher is
        // the owner the phone names.
        start({});
        ASSERT_TRUE(wait_event("provisioning-done", 2));
        EXPECT_EQ(count_events("device-owner-error"), 0u);
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 2u);
        EXPECT_EQ(phone_state()["owner"], kAdmin);
    }
}

TEST_F(RunFixture, AnOldPhoneOwnedByAnotherAppIsToldSo) {
    for (int android : {8, 11}) {
        SCOPED_TRACE(fmt::format("Android {}", android));
        restart();
        phone({}, {},
              {{"android", android}, {"device_owner", {{"owner", "com.other.mdm/.Admin"}}}});
        start({});
        ASSERT_TRUE(wait_event("device-owner-error", 1, 200s));
        nlohmann::ordered_json expected;
        expected["message"] = texts::kOwnerAlreadySet;
        expected["canRetryReboot"] = false;
        EXPECT_EQ(seen({"device-owner-error"}),
                  std::vector<std::string>{"device-owner-error " + expected.dump()});
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 3u);
        EXPECT_EQ(count_commands("shell dumpsys device_policy"), 3u);
        call("cancel_provisioning");
    }
}

}  // namespace
}  // namespace tavelle::provision
