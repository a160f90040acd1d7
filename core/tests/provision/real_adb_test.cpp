// The wizard through a real adb client (Debian's adb 34, and bookworm's adb 29 where
// scripts/adb29.sh has unpacked it) against the phone simulator's daemon face: a whole
// setup, the app list with its icons, and a phone whose connection is cut after one of its
// commands. What adb prints here is the real client's own, not the stand-in's belief of it.

#include <cstdio>
#include <map>

#include "real_adb_fixture.hpp"

namespace tavelle::provision {
namespace {

struct PhoneApp {
    std::string package;
    std::string account;  // empty: none
    bool survives_clear;  // else `pm clear` takes the account and the app stays
    std::vector<std::string> splits;
};

// A typical phone: an app whose account goes with its data, an app whose account goes only with
// the app (so it is backed up, removed and restored), an app the operator keeps, and a Google
// account the operator removes by hand.
const std::vector<PhoneApp> kApps = {
    {"com.example.notes", "ayse@notes", false, {}},
    {"com.example.chat", "ali@chat", true, {"config.arm64_v8a"}},
    {"com.example.maps", "", false, {}},
};
const std::vector<std::string> kSelected = {"com.example.chat", "com.example.maps",
                                            "com.android.settings"};
constexpr std::string_view kDone =
    R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]},{"appName":"com.example.notes","accounts":["ayse@notes"]}],"missingPackages":[]})";

using Sizes = std::map<std::string, std::uintmax_t>;

class RealAdbSetup : public RealAdbRun {
  protected:
    std::map<std::string, Sizes> before;

    // The typical phone with these faults, reached through the client; its serial.
    std::string typical_phone(json faults = json::array()) {
        json packages = json::array();
        json accounts = json::array();
        for (const auto& app : kApps) {
            packages.push_back({{"package", app.package}, {"splits", app.splits}});
            if (app.account.empty()) continue;
            accounts.push_back({{"name", app.account},
                                {"type", app.package},
                                {"survives_clear", app.survives_clear}});
        }
        accounts.push_back({{"name", "ali@gmail.com"}, {"type", "com.google"}});
        hand_removes_type = "com.google";
        auto serial = real_phone(packages, accounts, json::object(), {{"faults", faults}});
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

    // Waits (real time, bounded) until `pred` holds; false at the bound, without failing.
    static bool settle(const std::function<bool()>& pred, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::vector<json> done_payloads() {
        std::vector<json> out;
        for (const auto& line : seen({"provisioning-done"})) {
            out.push_back(json::parse(line.substr(line.find(' ') + 1)));
        }
        return out;
    }

    // A whole setup, timed, that must end as it does through the stand-in.
    void whole_setup() {
        const auto serial = typical_phone();
        ASSERT_FALSE(serial.empty());
        const auto started = std::chrono::steady_clock::now();
        start(kSelected, serial);
        ASSERT_TRUE(wait_event("provisioning-done", 1, 150s));
        EXPECT_EQ(seen({"provisioning-done"}), std::vector<std::string>{std::string(kDone)});
        EXPECT_EQ(seen({"device-owner-error", "reboot-status", "connection-status"}),
                  std::vector<std::string>{});
        EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
        for (const auto& [package, sizes] : before) {
            EXPECT_EQ(installed_sizes(package), sizes) << package;
        }
        EXPECT_TRUE(wait_until([&] { return run_ended(); }));
        std::printf("[real adb] %s: a whole setup, %zu phone commands, %.1f s\n",
                    client->name.c_str(), commands().size(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count());
        std::fflush(stdout);
    }
};

TEST_F(RealAdbSetup, AWholeSetupThroughAdb34EndsDoneWithEveryAppBack) {
    whole_setup();
}

TEST_F(RealAdbSetup, AWholeSetupThroughAdb29EndsDoneWithEveryAppBack) {
    client = testing::unpacked_adb29(skip_reason);
    if (!client) GTEST_SKIP() << skip_reason;
    whole_setup();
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
    std::fflush(stdout);

    if (k % 2 == 0) {
        restart();  // the operator closes the wizard
    } else {
        call("cancel_provisioning");
        ASSERT_TRUE(wait_until([&] { return !call("get_provisioning_state").value("underway", true); }));
    }
    std::printf("[real adb] the cut run showed: %s\n",
                fmt::format("{}", fmt::join(seen({"connection-status", "device-owner-error",
                                                  "provisioning-done"}),
                                            " | "))
                    .c_str());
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
