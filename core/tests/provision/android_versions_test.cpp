// Whole setups on the simulator's phones of every Android version from 8: the old dpm tool of 8
// to 11 (no `list-owners`, the owner read from `dumpsys device_policy`) and `cmd device_policy`
// of 12 on. Each is set up with one activation and can be edited afterwards; a second setup of
// the same phone, whose dpm then says the device owner is already set, ends as a success too.
#include "fixture.hpp"

namespace tavelle::provision {
namespace {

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
        // The phone check's read, the activation's, the owner settling's, and the finished
        // phone's readback.
        EXPECT_EQ(count_commands("shell dpm list-owners"), 4u);
        expect_owner_once_and_editable("R1", android, json::array({"com.example.keep"}));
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
        EXPECT_EQ(phone_state()["owner"], kLauncherAdmin);
    }
}

// The phone check reads another owner from the policy dump where the old dpm knows no
// list-owners, and the run waits before its first change.
TEST_F(RunFixture, AnOldPhoneOwnedByAnotherAppIsToldSoBeforeAnythingChanges) {
    for (int android : {8, 11}) {
        SCOPED_TRACE(fmt::format("Android {}", android));
        restart();
        phone(json::array({{{"package", "com.example.keep"}}}), json::array(),
              {{"android", android}, {"device_owner", {{"owner", "com.other.mdm/.Admin"}}}});
        start({"com.example.keep"});
        ASSERT_TRUE(wait_event("phone-check"));
        const auto check = seen({"phone-check"}).front();
        EXPECT_NE(check.find(R"("phase":"blocked")"), std::string::npos) << check;
        EXPECT_NE(check.find(R"("code":"otherOwner")"), std::string::npos) << check;
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 0u);
        EXPECT_EQ(count_commands("shell pm clear"), 0u);
        EXPECT_GE(count_commands("shell dumpsys device_policy"), 1u);
        call("cancel_provisioning");
    }
}

}  // namespace
}  // namespace tavelle::provision
