// Configuration pushes arrive on the phone exactly as sent; the allowed list reads back.
#include "fixture.hpp"
#include "device_owner/system_settings.hpp"

namespace tavelle::launcher {
namespace {

class ConfigurationTest : public LauncherFixture {
  protected:
    // The extras of the last push, as the phone's `am` got them after its shell parsed the line.
    nlohmann::json last_push() { return phone_state()["launcher"]["pushes"].back(); }
};

TEST_F(ConfigurationTest, HostileValuesArriveUnchanged) {
    phone_with_launcher("{}");
    const std::string name = "Ali 'Can' \"Öz\" $HOME `id` $(reboot); rm -rf /";
    run(launcher->push_launcher_config({.serial = std::string(kSerial),
                                        .allowed_packages = {"com.a", "com.b"},
                                        .student_name = name,
                                        .keep_recents = false,
                                        .release_notice_days = -3,
                                        .auto_release_days = 30,
                                        .ui_mode = "simple mode",
                                        .device_number = "No 7"}));
    auto push = last_push();
    EXPECT_EQ(push["student_name"], name);
    EXPECT_EQ(push["allowed_packages"], "com.a,com.b");
    EXPECT_EQ(push["exam_type"], "");
    EXPECT_EQ(push["keep_recents"], "false");
    EXPECT_EQ(push["release_notice_days"], "-3");
    EXPECT_EQ(push["auto_release_days"], "30");
    EXPECT_EQ(push["ui_mode"], "simple mode");
    EXPECT_EQ(push["device_number"], "No 7");
    // The force-stop came first.
    auto all = commands();
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all[all.size() - 2].find("am force-stop com.quendar.launcher"), std::string::npos);
}

TEST_F(ConfigurationTest, ExtrasGoInTheirOrderAndOnlyWhenSet) {
    LauncherConfig config{.serial = "S", .student_name = ""};
    auto args = push_config_args(config, "TOKEN12345678901234x");
    EXPECT_EQ(args, adb::argv("shell", "am", "start", "-n", "com.quendar.launcher/.MainActivity",
                              "-a", "com.quendar.launcher.PUSH_CONFIG", "--es", "auth_token",
                              "'TOKEN12345678901234x'", "--es", "allowed_packages", "''", "--es",
                              "student_name", "''", "--es", "exam_type", "''"));
    config.keep_recents = true;
    config.release_notice_days = 2;
    config.auto_release_days = 0;
    config.ui_mode = "m";
    config.device_number = "5";
    auto full = push_config_args(config, "");
    std::vector<std::string> keys;
    for (std::size_t i = 0; i + 1 < full.size(); ++i) {
        if (full[i] == "--es") keys.push_back(full[i + 1]);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"auth_token", "allowed_packages", "student_name",
                                              "exam_type", "keep_recents", "release_notice_days",
                                              "auto_release_days", "ui_mode", "device_number"}));
}

TEST_F(ConfigurationTest, UpdateWhitelistSendsNoOptionalExtras) {
    phone_with_launcher("{}");
    run(launcher->update_whitelist(std::string(kSerial), {"com.x"}, "", ""));
    auto push = last_push();
    EXPECT_EQ(push["student_name"], "");
    EXPECT_EQ(push["allowed_packages"], "com.x");
    for (const char* key : {"keep_recents", "release_notice_days", "auto_release_days", "ui_mode",
                            "device_number"}) {
        EXPECT_FALSE(push.contains(key)) << key;
    }
    // Then the launcher is restarted.
    auto all = commands();
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all.back().find("am start -n com.quendar.launcher/.MainActivity"), std::string::npos);
    EXPECT_NE(all[all.size() - 2].find("am force-stop"), std::string::npos);

    run(launcher->update_whitelist(std::string(kSerial), {}, "Ayşe", "12"));
    EXPECT_EQ(last_push()["device_number"], "12");
    EXPECT_EQ(last_push()["allowed_packages"], "");
}

TEST_F(ConfigurationTest, ReadsTheAllowedListBack) {
    struct Case {
        const char* name;
        std::string launcher;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"stored list", R"({"config": {"allowed_packages": "com.b,com.a"}})", {"com.b", "com.a"}},
        {"other keys ignored",
         R"({"config_text": "{\"allowedPackages\": [\"com.a\"], \"version\": 3}"})", {"com.a"}},
        {"empty object", R"({"config_text": "{}"})", {}},
        {"garbage", R"({"config_text": "garbage"})", {}},
        // The launcher takes a few seconds: the file's absence must not read as an empty list.
        {"slow launcher", R"({"config": {"allowed_packages": "com.slow"}, "config_delay_calls": 6})",
         {"com.slow"}},
        {"never written", R"({"config": {"allowed_packages": "com.a"}, "config_delay_calls": 100})",
         {}},
    };
    for (const auto& c : cases) {
        phone_with_launcher(c.launcher);
        EXPECT_EQ(run(launcher->read_launcher_whitelist(std::string(kSerial))), c.expected)
            << c.name;
        EXPECT_LE(count("cat '/sdcard/Android/data/com.quendar.launcher/files/exported_config.json'"),
                  16u)
            << c.name;
    }
}

// A stand-in adb whose export is cut short (a launcher still writing it) until the read numbered
// in `complete_at`; it counts the reads in `polls`.
constexpr std::string_view kHalfWrittenExport = R"sh(
d=$(dirname "$0")
case "$*" in
  *"test -s"*)
    n=$(( $(cat "$d/polls" 2>/dev/null || echo 0) + 1 )); echo "$n" > "$d/polls"
    if [ "$n" -ge "$(cat "$d/complete_at")" ]; then echo '{"allowedPackages":["com.a"]}'
    else printf '%s\n' '{"allowedPackages":["com.a",'; fi ;;
esac
)sh";

TEST_F(ConfigurationTest, AHalfWrittenExportIsReadAgainSixteenTimesHalfASecondApart) {
    struct Case {
        int complete_at;
        std::vector<std::string> expected;
        int polls;
    };
    const Case cases[] = {
        {3, {"com.a"}, 3},
        {16, {"com.a"}, 16},  // the last read still counts
        {17, {}, 16},         // never whole: given up after the sixteenth
    };
    auto adb = testing::install_fake_adb(dir.path(), kHalfWrittenExport);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.complete_at);
        std::filesystem::remove(adb.parent_path() / "polls");
        testing::write_file(adb.parent_path() / "complete_at", std::to_string(c.complete_at));
        auto started = clock->now();
        EXPECT_EQ(run(launcher->read_launcher_whitelist(std::string(kSerial))), c.expected);
        EXPECT_EQ(testing::read_file(adb.parent_path() / "polls"), std::to_string(c.polls) + "\n");
        EXPECT_EQ(clock->now() - started, c.polls * std::chrono::milliseconds(500));
    }
}

TEST_F(ConfigurationTest, SystemSettingsAreFiveCommandsInOrderAndTheDozeExemption) {
    phone_with_launcher("{}");
    run(device_owner::apply_system_settings(runner, std::string(kSerial)));
    run(device_owner::exempt_from_doze(runner, std::string(kSerial)));
    auto state = phone_state();
    EXPECT_EQ(state["settings"]["secure"]["enabled_accessibility_services"],
              "com.quendar.launcher/.KioskAccessibilityService");
    EXPECT_EQ(state["settings"]["secure"]["accessibility_enabled"], "1");
    EXPECT_EQ(state["settings"]["global"]["transition_animation_scale"], "0");
    EXPECT_EQ(state["settings"]["global"]["window_animation_scale"], "0");
    EXPECT_EQ(state["grants"][0],
              nlohmann::json({"com.quendar.launcher", "android.permission.WRITE_SECURE_SETTINGS"}));
    EXPECT_EQ(state["deviceidle_whitelist"][0], "com.quendar.launcher");
    auto all = commands();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_NE(all[0].find("enabled_accessibility_services"), std::string::npos);
    EXPECT_NE(all[4].find("pm grant"), std::string::npos);
}

TEST_F(ConfigurationTest, UnreachablePhoneStillEndsEverySettingCommand) {
    phone(R"({"devices": []})");
    run(device_owner::apply_system_settings(runner, "GONE"));
    EXPECT_EQ(commands().size(), 5u);
}

}  // namespace
}  // namespace tavelle::launcher
