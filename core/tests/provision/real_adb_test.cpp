// The wizard through a real adb client (Debian's adb 34, and bookworm's adb 29 where
// scripts/adb29.sh has unpacked it) against the phone simulator's daemon face: whole
// setups on the Android releases whose device-owner tools differ, a setup whose adb server is
// restarted twice by another program, the app list with its icons, a phone whose connection is
// cut after one of its commands, and two phones of one model. What adb prints here is the real
// client's own, not the stand-in's belief of it.

#include <cstdio>
#include <map>

#include "lib/core_texts.hpp"
#include "real_adb_fixture.hpp"
#include "typical_phone.hpp"

namespace tavelle::provision {
namespace {

using namespace typical;

constexpr std::string_view kDone =
    R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]},{"appName":"com.example.notes","accounts":["ayse@notes"]}],"missingPackages":[]})";

class RealAdbSetup : public RealAdbRun {
  protected:
    std::map<std::string, Sizes> before;

    // The typical phone with these faults and more device fields ({"android": 8}, say), reached
    // through the client; its serial.
    std::string typical_phone(json faults = json::array(), json more = json::object()) {
        const json packages = typical::packages();
        const json accounts = typical::accounts();
        hand_removes_type = kHandRemovedType;
        auto serial = real_phone(packages, accounts, std::move(more), {{"faults", faults}});
        before.clear();
        if (serial.empty()) return serial;
        const json installed = phone_state()["installed"];
        for (const auto& [package, info] : installed.items()) {
            if (!info["system"].get<bool>()) before[package] = installed_sizes(package);
        }
        EXPECT_EQ(before.size(), kApps.size() + 1);  // and the launcher
        return serial;
    }

    bool unplugged() {
        auto state = testing::sim_state(dir.path());
        return state.is_object() && !state.value("unplugged", json::array()).empty();
    }



    // The run on the typical phone `serial` has ended as it does through the stand-in: done, the
    // chat app (removed with its account) and every other app back whole, one activation.
    void expect_done_with_every_app_back() {
        EXPECT_EQ(seen({"provisioning-done"}), std::vector<std::string>{std::string(kDone)});
        EXPECT_EQ(seen({"device-owner-error", "reboot-status"}), std::vector<std::string>{});
        EXPECT_EQ(phone_state()["owner"], kLauncherAdmin);
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
        for (const auto& [package, sizes] : before) {
            EXPECT_EQ(installed_sizes(package), sizes) << package;
        }
        EXPECT_TRUE(wait_until([&] { return run_ended(); }));
    }

    // Waits (bounded) until the run is done, or has stopped at an error or a lost phone, which no
    // operator here answers; whether it is done (else a failure lists the events).
    bool run_done() {
        settle(
            [&] {
                return count_events("provisioning-done") > 0 ||
                       count_events("device-owner-error") > 0 ||
                       count_events("connection-status {\"phase\":\"lost\"") > 0;
            },
            150s);
        if (count_events("provisioning-done") > 0) return true;
        ADD_FAILURE() << "the run is not done; events:\n"
                      << fmt::format("{}", fmt::join(seen({""}), "\n"));
        return false;
    }

    void print_time(std::string_view what, std::chrono::steady_clock::time_point started) {
        std::printf(
            "[real adb] %s: %s, %zu phone commands, %.1f s\n", client->name.c_str(),
            std::string(what).c_str(), commands().size(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        std::fflush(stdout);
    }

    // A whole setup, timed, that must end as it does through the stand-in.
    void whole_setup() {
        const auto serial = typical_phone();
        ASSERT_FALSE(serial.empty());
        const auto started = std::chrono::steady_clock::now();
        start(kSelected, serial);
        ASSERT_TRUE(run_done());
        EXPECT_EQ(seen({"connection-status"}), std::vector<std::string>{});
        expect_done_with_every_app_back();
        print_time("a whole setup", started);
    }
};

TEST_F(RealAdbSetup, AWholeSetupThroughAdb34EndsDoneWithEveryAppBack) {
    whole_setup();
}

// A clean phone (no account, nothing to remove, one app kept) from "Kurulumu tamamla" to the
// result, through the client and on the real clock: the run waits on what the phone shows, each
// wait no longer than it always was. The simulated phone shows each at once; its time is printed.
TEST_F(RealAdbSetup, ACleanPhoneThroughAdb34IsDoneAtThePhonesPace) {
    real_clock = true;
    restart();
    const auto serial = real_phone(json::array({{{"package", "com.example.keep"}}}));
    ASSERT_FALSE(serial.empty());
    const auto started = std::chrono::steady_clock::now();
    start({"com.example.keep"}, serial);
    ASSERT_TRUE(run_done());
    EXPECT_EQ(seen({"provisioning-done"}),
              std::vector<std::string>{
                  R"(provisioning-done {"restoreNotes":[],"missingPackages":[]})"});
    EXPECT_EQ(phone_state()["owner"], kLauncherAdmin);
    print_time("a clean phone from start to result, on the real clock", started);
}

TEST_F(RealAdbSetup, AWholeSetupThroughAdb29EndsDoneWithEveryAppBack) {
    client = testing::unpacked_adb29(skip_reason);
    if (!client) GTEST_SKIP() << skip_reason;
    whole_setup();
}

// Releases on both sides of the device-owner tools' change: the old dpm of 8 to 11 (no
// `list-owners`: the owner is read from `dumpsys device_policy`) and `cmd device_policy` of 12 on
// (`list-owners`; from 13 a package list covers every user), each through the real client.
class RealAdbVersionSetup : public RealAdbSetup, public ::testing::WithParamInterface<int> {};

TEST_P(RealAdbVersionSetup, EndsDoneWithOneActivationAndCanBeEdited) {
    const int android = GetParam();
    const auto serial = typical_phone(json::array(), {{"android", android}});
    ASSERT_FALSE(serial.empty());
    const auto started = std::chrono::steady_clock::now();
    start(kSelected, serial);
    ASSERT_TRUE(run_done());
    expect_done_with_every_app_back();
    expect_owner_once_and_editable(serial, android, kSelected);
    print_time(fmt::format("Android {}, a whole setup and an editing visit", android), started);
}

INSTANTIATE_TEST_SUITE_P(RealAdbAndroid, RealAdbVersionSetup, ::testing::Values(8, 9, 11, 12, 14),
                         [](const auto& info) { return fmt::format("Android{}", info.param); });

// Another program restarts the client's server twice in one setup (`adb kill-server`, then
// `adb start-server`, as an IDE's adb does), each time between two of the wizard's commands: the
// new server knows no Wi-Fi phone, and adb 34 answers the wizard's next command with
//   adb: device '127.0.0.1:40801' not found
// The run connects the phone again, checks it is the same phone and sends the command again, by
// itself: before the clearance uninstalls an app, and before the activation.
class RealAdbRestarts : public RealAdbSetup {
  protected:
    void two_restarts() {
        const auto serial = typical_phone();
        ASSERT_FALSE(serial.empty());
        const auto started = std::chrono::steady_clock::now();
        start(kSelected, serial);
        for (std::string_view before_call :
             {"uninstall com.example.chat", "dpm set-device-owner"}) {
            SCOPED_TRACE(std::string(before_call));
            phones->hold_next(before_call);
            ASSERT_TRUE(phones->wait_held())
                << "the run never came to " << before_call << "; events:\n"
                << fmt::format("{}", fmt::join(seen({""}), "\n"));
            std::string killed, started_again;
            EXPECT_EQ(real_adb("kill-server", &killed), 0) << killed;
            EXPECT_EQ(real_adb("start-server", &started_again), 0) << started_again;
            std::printf("[real adb] before %s: kill-server says \"%s\", start-server says \"%s\"\n",
                        std::string(before_call).c_str(), killed.c_str(), started_again.c_str());
            phones->release();
        }
        ASSERT_TRUE(run_done());
        const auto renewing = fmt::format(
            "connection-status {}",
            nlohmann::ordered_json({{"phase", "renewing"}, {"message", texts::kRenewingConnection}})
                .dump());
        const std::string renewed = R"(connection-status {"phase":"renewed","message":""})";
        EXPECT_EQ(seen({"connection-status"}),
                  (std::vector<std::string>{renewing, renewed, renewing, renewed}));
        expect_done_with_every_app_back();
        // Each held command reached the phone once, after the phone was connected again: adb 29's
        // uninstall that waited for the phone was ended, and never uninstalled behind the run's
        // back.
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
        EXPECT_EQ(count_commands("pm 'uninstall' 'com.example.chat'"), 1u)
            << fmt::format("{}", fmt::join(commands(), "\n"));
        print_time("a whole setup healing two server restarts", started);
    }
};

TEST_F(RealAdbRestarts, TwoServerRestartsInOneSetupHealByThemselvesThroughAdb34) {
    two_restarts();
}

// adb 29 says "error: device '127.0.0.1:40801' not found" instead, but its `uninstall` (which
// runs `pm uninstall` through the phone's shell) then goes on with
//   - waiting for device -
// and would wait for the phone for as long as it takes: the runner ends it as soon as it says so
// and heals it as the refusal, so the app is uninstalled once, by the command sent again.
TEST_F(RealAdbRestarts, TwoServerRestartsInOneSetupHealByThemselvesThroughAdb29) {
    client = testing::unpacked_adb29(skip_reason);
    if (!client) GTEST_SKIP() << skip_reason;
    two_restarts();
}

TEST_F(RealAdbRun, TheAppListWithIconsFromTheExportAndFromTheApks) {
    // One app's icon comes with the launcher's export; the other's the wizard takes from its APK.
    const auto serial = real_phone(json::array(
        {{{"package", "com.example.chat"}, {"label", "Sohbet"}},
         {{"package", "com.example.bare"}, {"export_icon", false},
          {"icons", {{"res/mipmap-xxhdpi/ic_launcher.png", {{"color", "#3366CC"}, {"size", 144}}}}}},
         {{"package", "com.example.none"}, {"export_icon", false}, {"icons", json::object()}}}));
    ASSERT_FALSE(serial.empty());
    auto listed = call("list_apps", {{"deviceId", serial}});
    ASSERT_TRUE(listed.is_array()) << listed;
    std::map<std::string, json> by_package;
    for (const auto& app : listed) by_package[app["pkg"].get<std::string>()] = app;
    ASSERT_TRUE(by_package.contains("com.example.chat")) << listed;
    EXPECT_EQ(by_package["com.example.chat"]["name"], "Sohbet");
    EXPECT_TRUE(by_package["com.example.chat"].value("icon", "").starts_with(
        "data:image/png;base64,iVBORw0KGgo"))
        << by_package["com.example.chat"];
    ASSERT_TRUE(by_package.contains("com.example.bare"));
    EXPECT_FALSE(by_package["com.example.bare"].contains("icon"));

    auto icon = call("extract_app_icon", {{"deviceId", serial}, {"pkg", "com.example.bare"}});
    ASSERT_TRUE(icon.is_string()) << icon;
    EXPECT_TRUE(icon.get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo")) << icon;
    EXPECT_EQ(call("extract_app_icon", {{"deviceId", serial}, {"pkg", "com.example.none"}}),
              json(nullptr));
    // The icon came out of the APK on the phone, through the client's shell.
    EXPECT_GE(count_commands("unzip"), 1u);
}

// Two phones of one model and device code (a box of identical phones), each on its own port:
// the client lists two lines with the same product, model and device, and only the phones' own
// serial numbers tell them apart. Each line is asked its serial number once, when it appears.
TEST_F(RealAdbRun, TwoIdenticalPhonesAreTwoPhones) {
    json devices = json::array();
    for (std::string serial : {"R58M40ABCDE", "R58N77WXYZ"}) {
        devices.push_back({{"serial", serial},
                           {"packages", json::array({{{"package", "com.quendar.launcher"}}})},
                           {"props",
                            {{"ro.product.model", "SM-A505F"},
                             {"ro.product.name", "a50dd"},
                             {"ro.product.device", "a50"},
                             {"sys.boot_completed", "1"}}}});
    }
    testing::install_phone_sim(dir.path(), json({{"devices", devices}}).dump());
    phones.emplace(dir.path(), *client, std::vector<std::string>{"R58M40ABCDE", "R58N77WXYZ"});
    ASSERT_TRUE(phones->ok()) << phones->error();
    std::string listed;
    ASSERT_EQ(real_adb("devices -l", &listed), 0);
    std::printf("[real adb] %s lists the twins:\n%s", client->name.c_str(), listed.c_str());
    std::fflush(stdout);

    for (int poll = 0; poll < 2; ++poll) {
        EXPECT_EQ(call("poll_device_connection"), json({{"state", "MultipleDevices"}}));
    }
    EXPECT_EQ(count_commands("-s R58M40ABCDE shell getprop ro.serialno"), 1u);
    EXPECT_EQ(count_commands("-s R58N77WXYZ shell getprop ro.serialno"), 1u);
}

// The phone's connection cut by the daemon after the wizard's k-th command that reaches it (the
// client's server lists it as offline and refuses it until it is back), in a sample of points
// from the account scan to the restore. The operator cancels that run (or closes the wizard),
// plugs the phone back and waits until adb lists it again, then runs the setup once more: no app
// may be lost.
class RealAdbUnplug : public RealAdbSetup, public ::testing::WithParamInterface<int> {};

TEST_P(RealAdbUnplug, APhoneCutAfterACommandLosesNoApp) {
    const int k = GetParam();
    const auto serial = typical_phone(json::array(
        {{{"match", json::array()}, {"action", "unplug"}, {"serial", "R1"}, {"after", k - 1}}}));
    ASSERT_FALSE(serial.empty());
    start(kSelected, serial);
    ASSERT_TRUE(settle([&] { return unplugged() || count_events("provisioning-done") > 0; }, 100s))
        << "the first run stalled before the cut";
    ASSERT_TRUE(unplugged()) << "the run ended before command " << k;
    // The client sees the phone go.
    ASSERT_TRUE(phones->wait_state("R1", false));
    std::string said;
    (void)real_adb("-s " + serial + " shell true", &said);
    RecordProperty("client_says", said);
    std::printf("[real adb] cut after command %d; %s says: %s", k, client->name.c_str(),
                said.c_str());
    // The run meets the missing phone as a lost connection, whatever adb says of it ("adb:
    // device offline" while its server still tries the address, then "not found"), and waits
    // for it: never the device-owner failure, never a question to the operator.
    const auto renewing = [&] {
        return count_events("connection-status {\"phase\":\"renewing\"") > 0;
    };
    settle([&] { return renewing() || count_events("device-owner-error") > 0; }, 60s);
    EXPECT_TRUE(renewing()) << "the run did not wait for the phone: "
                            << fmt::format("{}", fmt::join(seen({""}), " | "));
    const auto shown =
        seen({"connection-status", "device-owner-error", "provisioning-done", "reboot-status"});
    std::printf("[real adb] the cut run showed: %s\n",
                fmt::format("{}", fmt::join(shown, " | ")).c_str());
    std::fflush(stdout);
    EXPECT_EQ(seen({"device-owner-error", "provisioning-done"}), std::vector<std::string>{});

    if (k % 2 == 0) {
        restart();  // the operator closes the wizard
    } else {
        call("cancel_provisioning");
        ASSERT_TRUE(wait_until([&] { return !call("get_provisioning_state").value("underway", true); }));
    }
    ASSERT_EQ(phones->sim("--sim-plug R1"), 0);
    // adb's server connects again by itself to an address it still lists; one the run gave up
    // on (`adb disconnect`) the operator connects again on the first screen.
    ASSERT_TRUE(phones->wait_listening("R1"));
    std::string listed;
    (void)real_adb("devices", &listed);
    if (listed.find(serial) == std::string::npos) {
        auto connected = call("wireless_connect", {{"address", serial}});
        EXPECT_EQ(connected["wirelessId"], serial) << connected;
    }
    ASSERT_TRUE(phones->wait_state("R1", true, 30s)) << "the client did not get the phone back";

    const auto done_before = count_events("provisioning-done");
    start(kSelected, serial);
    ASSERT_TRUE(settle([&] { return count_events("provisioning-done") > done_before; }, 150s))
        << "the second run did not finish";
    const auto& missing = done_payloads().back()["missingPackages"];
    const json installed = phone_state()["installed"];
    for (const auto& [package, sizes] : before) {
        if (installed.contains(package)) {
            EXPECT_EQ(installed_sizes(package), sizes) << package;
            continue;
        }
        EXPECT_NE(std::find(missing.begin(), missing.end(), package), missing.end())
            << package << " is gone and not listed as missing";
    }
}

// Cut points over the run: the account scan, the clearance's backups and removals, the launcher
// and device-owner steps, the restore.
INSTANTIATE_TEST_SUITE_P(Sample, RealAdbUnplug, ::testing::Values(4, 17, 33, 52));

}  // namespace
}  // namespace tavelle::provision
