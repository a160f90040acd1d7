// Configuration pushes arrive on the phone exactly as sent; the allowed list reads back.
#include "fixture.hpp"
#include "adb/owners.hpp"
#include "lib/run_log.hpp"
#include "launcher/names.hpp"
#include "device_owner/system_settings.hpp"

namespace tavelle::launcher {
namespace {

using namespace std::chrono_literals;

class ConfigurationTest : public LauncherFixture {
  protected:
    // The extras of the last push, as the phone's `am` got them after its shell parsed the line.
    nlohmann::json last_push() { return phone_state()["launcher"]["pushes"].back(); }
    // The phone, with the launcher installed or not, and its device owner or not.
    void set_up_phone(bool installed, bool owner, std::string_view faults = "") {
        nlohmann::json device = {{"serial", kSerial},
                                 {"packages", nlohmann::json::array()},
                                 {"device_owner", {{"owner", nullptr}}}};
        if (installed) device["packages"].push_back({{"package", "com.quendar.launcher"}, {"label", "Tavelle"}});
        if (owner) device["device_owner"]["owner"] = "com.quendar.launcher/.OdakDeviceAdmin";
        nlohmann::json scenario = {{"devices", {device}}};
        if (!faults.empty()) scenario["faults"] = nlohmann::json::parse(faults);
        phone(scenario.dump());
    }
};

// A remembered phone that was reset has no launcher, or one that is not its device owner: its
// save is refused and nothing is sent; a push that does not reach the launcher is a failure too.
TEST_F(ConfigurationTest, AnEditThatCannotReachASetUpLauncherFails) {
    struct Case {
        const char* what;
        bool installed;
        bool owner;
        const char* faults;  // the scenario's faults
        std::string_view error;
        bool pushed;
    };
    const Case cases[] = {
        {"no launcher (factory reset)", false, false, "", texts::kPhoneNotSetUp, false},
        {"launcher installed, not device owner", true, false, "", texts::kPhoneNotSetUp, false},
        {"the phone does not answer", true, true,
         R"([{"match": ["shell"], "action": "fail", "stderr": "error: device offline\n"}])",
         texts::kPhoneNotSetUp, false},
        {"the push does not start the launcher", true, true,
         R"([{"match": ["shell", "am", "start", "-n", "com.quendar.launcher/.MainActivity", "-a"], "action": "output", "stdout": "Starting: Intent { cmp=com.quendar.launcher/.MainActivity }\nError type 3\nError: Activity class {com.quendar.launcher/com.quendar.launcher.MainActivity} does not exist.\n"}])",
         texts::kConfigNotDelivered, false},
        {"set up", true, true, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_up_phone(c.installed, c.owner, c.faults);
        restart_wizard();
        auto saved = run(launcher->update_whitelist(std::string(kSerial), {"com.x"}, "Ayşe", "12"));
        if (c.error.empty()) {
            EXPECT_TRUE(saved) << saved.error();
        } else {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), c.error);
        }
        auto pushes = phone_state()["launcher"]["pushes"];
        EXPECT_EQ(pushes.is_array() && !pushes.empty(), c.pushed) << pushes.dump();
    }
}

TEST(LauncherAnswers, TheOwnerListAndTheActivityStart) {
    // The owner list as the setup check reads it (adb::read_phone_owners; its own tests hold the
    // forms of every Android version).
    struct OwnerCase {
        const char* output;
        bool owner;
    };
    const OwnerCase owners[] = {
        {"1 owner:\nUser 0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated\n", true},
        {"1 owner:\r\nUser 0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\r\n", true},
        {"no owners\n", false},
        {"", false},
        {"1 owner:\nUser 10: admin=com.quendar.launcher/.OdakDeviceAdmin,ProfileOwner\n", false},
        {"1 owner:\nUser 0: admin=com.other.mdm/.Admin,DeviceOwner\n", false},
        {"1 owner:\nUser 0: admin=com.quendar.launcherx/.Admin,DeviceOwner\n", false},
        {"error: device offline\n", false},
    };
    for (const auto& c : owners) {
        EXPECT_EQ(adb::read_list_owners(c.output).device_owner_is(kPackage), c.owner) << c.output;
    }
    struct StartCase {
        const char* output;
        bool started;
    };
    const StartCase starts[] = {
        {"Starting: Intent { act=com.quendar.launcher.PUSH_CONFIG cmp=com.quendar.launcher/.MainActivity (has extras) }\n", true},
        {"Starting: Intent { cmp=com.quendar.launcher/.MainActivity }\r\nWarning: Activity not started, its current task has been brought to the front\r\n", true},
        {"Starting: Intent { cmp=com.quendar.launcher/.MainActivity }\nError type 3\nError: Activity class {com.quendar.launcher/com.quendar.launcher.MainActivity} does not exist.\n", false},
        {"Starting: Intent { cmp=com.quendar.launcher/.MainActivity }\njava.lang.SecurityException: Permission Denial\n", false},
        {"error: device offline\n", false},
        {"", false},
    };
    for (const auto& c : starts) EXPECT_EQ(activity_started(c.output), c.started) << c.output;
}

TEST_F(ConfigurationTest, HostileValuesArriveUnchanged) {
    phone_with_launcher("{}");
    // Holds both kinds of quote, a variable, two forms of command substitution and a separator.
    // Single quotes make all of these literal to the shell except the apostrophe itself, which
    // needs its own escaping.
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
    // This field was left unset, yet it still arrives as an empty string. The later fields differ:
    // unset, they are left out.
    EXPECT_EQ(push["exam_type"], "");
    EXPECT_EQ(push["keep_recents"], "false");
    // Numbers and booleans travel as string extras, so the phone holds "-3" and not -3.
    EXPECT_EQ(push["release_notice_days"], "-3");
    EXPECT_EQ(push["auto_release_days"], "30");
    EXPECT_EQ(push["ui_mode"], "simple mode");
    EXPECT_EQ(push["device_number"], "No 7");
    // The force-stop came first.
    auto all = commands();
    // Stops the test before size() - 2 can wrap around on a log that is too short.
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all[all.size() - 2].find("am force-stop com.quendar.launcher"), std::string::npos);
}

TEST_F(ConfigurationTest, ExtrasGoInTheirOrderAndOnlyWhenSet) {
    LauncherConfig config{.serial = "S", .student_name = ""};
    auto args = push_config_args(config, "TOKEN12345678901234x");
    // Values are wrapped in single quotes for the phone's shell while names go bare. An empty
    // value has to become '' because the shell would otherwise drop it and the next flag would be
    // taken as the value. The serial "S" is not part of these arguments.
    EXPECT_EQ(args, adb::argv("shell", "am", "start", "-n", "com.quendar.launcher/.MainActivity",
                              "-a", "com.quendar.launcher.PUSH_CONFIG", "--es", "auth_token",
                              "'TOKEN12345678901234x'", "--es", "allowed_packages", "''", "--es",
                              "student_name", "''", "--es", "exam_type", "''"));
    config.keep_recents = true;
    config.release_notice_days = 2;
    // Zero counts as set: the key is expected below, so presence is decided by whether the field
    // has a value, not by what the value is.
    config.auto_release_days = 0;
    config.ui_mode = "m";
    config.device_number = "5";
    auto full = push_config_args(config, "");
    std::vector<std::string> keys;
    // Stopping one short keeps full[i + 1] in range, and i + 1 < size() also holds up for an empty
    // vector, where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < full.size(); ++i) {
        if (full[i] == "--es") keys.push_back(full[i + 1]);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"auth_token", "allowed_packages", "student_name",
                                              "exam_type", "keep_recents", "release_notice_days",
                                              "auto_release_days", "ui_mode", "device_number"}));
}

TEST_F(ConfigurationTest, UpdateWhitelistSendsNoOptionalExtras) {
    set_up_phone(true, true);
    ASSERT_TRUE(run(launcher->update_whitelist(std::string(kSerial), {"com.x"}, "", "")));
    auto push = last_push();
    EXPECT_EQ(push["student_name"], "");
    EXPECT_EQ(push["allowed_packages"], "com.x");
    for (const char* key : {"keep_recents", "release_notice_days", "auto_release_days", "ui_mode",
                            "device_number"}) {
        EXPECT_FALSE(push.contains(key)) << key;
    }
    // Then the launcher is restarted: stopped, then started, the last thing sent.
    auto all = commands();
    auto stop = std::find_if(all.rbegin(), all.rend(),
                             [](const auto& c) { return c.ends_with("am force-stop com.quendar.launcher"); });
    auto start = std::find_if(all.rbegin(), all.rend(), [](const auto& c) {
        return c.ends_with("am start -n com.quendar.launcher/.MainActivity");
    });
    ASSERT_NE(stop, all.rend());
    ASSERT_NE(start, all.rend());
    EXPECT_LT(start, stop) << "the start comes after the stop";
    EXPECT_TRUE(std::all_of(all.rbegin(), start, [](const auto& c) {
        return c.ends_with("dumpsys activity activities");
    })) << "only reads of what is in front follow the start";

    ASSERT_TRUE(run(launcher->update_whitelist(std::string(kSerial), {}, "Ayşe", "12")));
    EXPECT_EQ(last_push()["device_number"], "12");
    EXPECT_EQ(last_push()["allowed_packages"], "");
}

// An editing visit's save waits for the launcher to store the list (at most 2 s, as it always
// waited), for its activity to go after the stop (1.5 s) and for a new one in front after the
// start (3 s): each ends on what the phone shows, or at that bound, and the same commands follow
// in the same order.
TEST_F(ConfigurationTest, AnEditsSaveWaitsForTheLauncherAtMostAsLongAsItAlwaysDid) {
    struct Case {
        const char* name;
        // The phone's "conditions" (see the simulator's README).
        const char* conditions;
        // A stand-in for `dumpsys activity activities` that is no dump at all.
        bool activities_unread;
        long long stored_ms, stopped_ms, resumed_ms;
        bool stored, stopped, resumed;
    };
    const Case cases[] = {
        {"all at once", "{}", false, 0, 0, 0, true, true, true},
        // The export is asked for again once a second while it holds the old list.
        {"stored on the second export, in front after three reads",
         R"({"config": {"after_reads": 1}, "resumed": {"after_reads": 3}})", false, 1000, 0, 750,
         true, true, true},
        {"seen only at the bounds",
         R"({"config": {"after_reads": 2}, "resumed": {"after_reads": 12}})", false, 2000, 0,
         3000, false, true, false},
        {"never", R"({"config": {"never": true}, "resumed": {"never": true}})", false, 2000, 0,
         3000, false, true, false},
        {"what is in front cannot be read", "{}", true, 0, 1500, 3000, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json device = {
            {"serial", kSerial},
            {"packages", {{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}}}},
            {"device_owner", {{"owner", "com.quendar.launcher/.OdakDeviceAdmin"}}},
            {"conditions", nlohmann::json::parse(c.conditions)}};
        nlohmann::json scenario = {{"devices", {device}}};
        if (c.activities_unread) {
            scenario["faults"] = {{{"match", {"shell", "dumpsys", "activity"}},
                                   {"action", "output"},
                                   {"stdout", "Can't find service: activity\n"}}};
        }
        phone(scenario.dump());
        std::mutex mutex;
        std::map<std::string, nlohmann::ordered_json> waits;
        auto listener = run_log::facts().listen([&](std::string_view kind, const auto& fields) {
            if (kind != "waited") return;
            std::lock_guard lock(mutex);
            waits[fields.value("wait", "")] = fields;
        });
        auto saved = run(launcher->update_whitelist(std::string(kSerial), {"com.x"}, "", ""));
        run_log::facts().unlisten(listener);
        ASSERT_TRUE(saved);
        auto check = [&](const char* wait, long long ms, long long bound, bool met) {
            SCOPED_TRACE(wait);
            ASSERT_TRUE(waits.contains(wait));
            EXPECT_EQ(waits[wait].value("ms", -1), ms);
            EXPECT_EQ(waits[wait].value("boundMs", -1), bound);
            EXPECT_EQ(waits[wait].value("endedBy", ""), met ? "condition" : "bound");
        };
        check("configStored", c.stored_ms, 2000, c.stored);
        check("launcherStopped", c.stopped_ms, 1500, c.stopped);
        check("launcherResumed", c.resumed_ms, 3000, c.resumed);
        // The same acts as ever, in the same order: the push, the stop, the start.
        std::vector<std::string> acts;
        for (const auto& command : commands()) {
            for (const char* act : {"PUSH_CONFIG", "am force-stop", "MainActivity"}) {
                if (command.find(act) != std::string::npos &&
                    command.find("ExportActivity") == std::string::npos) {
                    acts.push_back(act);
                    break;
                }
            }
        }
        EXPECT_EQ(acts, (std::vector<std::string>{"am force-stop", "PUSH_CONFIG", "am force-stop",
                                                  "MainActivity"}));
    }
}

TEST_F(ConfigurationTest, ReadsTheAllowedListBack) {
    struct Case {
        const char* name;
        std::string launcher;
        std::vector<std::string> expected;
    };
    // With "config" the case describes stored settings; "config_text" gives the export's raw text,
    // which allows extra keys or invalid JSON. An empty result covers an empty list, unreadable
    // text and a file that never appears, so a caller cannot tell them apart.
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
        // Caps the polling: a delay of 6 calls fits within sixteen reads, a delay of 100 does not.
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
        // The first read is at once, the others half a second apart; a file never whole is
        // given up at eight seconds, as it always was.
        std::chrono::milliseconds took;
    };
    const Case cases[] = {
        {3, {"com.a"}, 3, 1000ms},
        {16, {"com.a"}, 16, 7500ms},  // the last read still counts
        {17, {}, 16, 8000ms},         // never whole: given up after the sixteenth
    };
    auto adb = testing::install_fake_adb(dir.path(), kHalfWrittenExport);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.complete_at);
        std::filesystem::remove(adb.parent_path() / "polls");
        testing::write_file(adb.parent_path() / "complete_at", std::to_string(c.complete_at));
        auto started = clock->now();
        EXPECT_EQ(run(launcher->read_launcher_whitelist(std::string(kSerial))), c.expected);
        EXPECT_EQ(testing::read_file(adb.parent_path() / "polls"), std::to_string(c.polls) + "\n");
        EXPECT_EQ(clock->now() - started, c.took);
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
