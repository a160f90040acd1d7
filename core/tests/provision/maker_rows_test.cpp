// Each maker's phone as it comes from the box, through a whole setup against the simulator: one
// row a maker (its scenario in tools/phone-sim/scenarios/). A row says what the phone check must
// name first, what the person at the phone does when the wizard asks (turns the maker's switch,
// removes a user or profile, removes an account by hand), and how the run must end. Across every
// row nothing is cleared, removed, claimed or rebooted while the check stands blocked, and every
// app the phone had is on it at the end.

#include <chrono>
#include <cstdio>

#include "lib/core_texts.hpp"
#include "maker_phone.hpp"

namespace tavelle::provision {
// Its own namespace: the test programs are built in unity batches.
namespace maker_rows {
namespace {

using V = std::vector<std::string>;

// What the person at the phone does, and when: the Nth time the run waits at the phone check
// (then the operator presses "Tekrar kontrol et"), or each time the accounts screen asks for
// accounts to be removed by hand (then "Şimdi kontrol et").
struct Step {
    int at_wait;  // 1, 2, ...: that wait at the phone check; 0: the accounts screen
    std::string person;  // `adb --sim-person SERIAL …` without the serial
};
constexpr int kAccountsScreen = 0;

enum class End {
    // provisioning-done, read back locked down, nothing missing.
    LockedDown,
    // device-owner-error with canRetry false: the maker refuses the launcher as device owner.
    MakerRefused,
};

struct Row {
    const char* maker;     // the test's name
    const char* scenario;  // tools/phone-sim/scenarios/<scenario>.json
    V blockers;            // the first check's, in order (none: it is ready at once)
    V warnings;
    std::vector<Step> steps;
    End end = End::LockedDown;
    // More fields for the account of the app every row adds (maker_phone.hpp).
    json telegram_account = json::object();
    // Why the row cannot run yet (empty: it runs).
    std::string_view skip = {};
};

const Row kRows[] = {
    {.maker = "xiaomi",
     .scenario = "xiaomi-from-the-box",
     .blockers = {"installBlocked", "shellPermissionsBlocked"},
     .warnings = {"installConfirmOnPhone"},
     // Turning the security switch on signs a Xiaomi account in; the device owner needs it gone.
     .steps = {{1, "allow install_via_usb"},
               {1, "allow usb_debugging_security_settings"},
               {kAccountsScreen, "remove-accounts com.xiaomi"}}},
    {.maker = "hyperos",
     .scenario = "hyperos-dual-apps",
     .blockers = {"extraUsers"},
     .warnings = {"installConfirmOnPhone"},
     // The app's account outlives its removal and the helper: the clearance reboots the phone,
     // and HyperOS turns its security switch off again at that reboot. The run goes back to the
     // phone check, and the person turns the switch on once more (which signs the Xiaomi account
     // in again).
     .steps = {{1, "remove-user 999"},
               {kAccountsScreen, "remove-accounts com.xiaomi"},
               {2, "allow usb_debugging_security_settings"}},
     .telegram_account = {{"helper_can_remove", false}}},
    {.maker = "samsung",
     .scenario = "samsung-secure-folder",
     .blockers = {"installBlocked", "extraUsers", "extraUsers"},
     .warnings = {},
     .steps = {{1, "allow auto_blocker"},
               {1, "remove-user 150"},
               {1, "remove-user 95"},
               {kAccountsScreen, "remove-accounts com.osp.app.signin"}}},
    {.maker = "oppo",
     .scenario = "oppo-permission-monitoring",
     .blockers = {"shellPermissionsBlocked", "extraUsers"},
     .warnings = {"makerMayRefuseOwner"},
     .steps = {{1, "allow permission_monitoring"}, {1, "remove-user 999"}},
     .end = End::MakerRefused},
    {.maker = "realme",
     .scenario = "realme-permission-monitoring",
     .blockers = {"shellPermissionsBlocked"},
     .warnings = {"makerMayRefuseOwner"},
     .steps = {{1, "allow permission_monitoring"}},
     .end = End::MakerRefused},
    {.maker = "oneplus",
     .scenario = "oneplus-permission-monitoring",
     .blockers = {"shellPermissionsBlocked"},
     .warnings = {"makerMayRefuseOwner"},
     .steps = {{1, "allow permission_monitoring"}},
     .end = End::MakerRefused},
    {.maker = "vivo",
     .scenario = "vivo-verify-apps",
     .blockers = {"installBlocked"},
     .warnings = {},
     .steps = {{1, "allow verify_apps_over_usb"}}},
    {.maker = "huawei",
     .scenario = "huawei-emui",
     .blockers = {},
     .warnings = {},
     .steps = {{kAccountsScreen, "remove-accounts com.huawei.hwid"}}},
    {.maker = "honor", .scenario = "honor-magicos", .blockers = {}, .warnings = {}, .steps = {}},
    // The maker's account cannot be removed in its settings ("your device manufacturer has
    // disallowed this change"); its person disables the app that owns it, which the simulator's
    // person stands for by removing the account.
    {.maker = "transsion",
     .scenario = "transsion-locked-account",
     .blockers = {},
     .warnings = {},
     .steps = {{kAccountsScreen, "remove-accounts com.transsion.account"}}},
    {.maker = "stock", .scenario = "stock-android", .blockers = {}, .warnings = {}, .steps = {}},
};

// A row is named by its maker in the test's messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.maker; }

// The apps the operator keeps on every phone (each scenario has them).
const V kKept = {"com.whatsapp", "tr.gov.turkiye.edevlet.kapisi"};

class MakerRow : public RunFixture, public ::testing::WithParamInterface<Row> {
  protected:
    std::string serial;
    // The phone's own apps before the run (the launcher not yet among them).
    std::set<std::string> apps_before;
    RunPayloads payloads;

    void SetUp() override {
        RunFixture::SetUp();
        payloads.listen(*app, dir.path());
    }

    // The maker's phone, with the launcher's APK and the helper's beside the wizard.
    void install(const Row& row) {
        const auto scenario = maker_scenario(row.scenario, row.telegram_account);
        serial = scenario["devices"][0]["serial"].get<std::string>();
        apps_before = scenario_apps(scenario);
        testing::install_phone_sim(dir.path(), scenario.dump());
        testing::make_sim_apk(dir / "launcher.apk", "com.quendar.launcher");
        testing::make_sim_apk(dir / "orphan-helper.apk", "com.quendar.accountsim");
    }

    void person(const std::string& what) {
        EXPECT_EQ(adb_call(fmt::format("--sim-person {} {}", serial, what)), 0) << what;
    }

    // Plays the person and the operator until the run has ended (real time, bounded).
    void play(const Row& row) {
        int waits_done = 0;
        std::size_t accounts_done = 0;
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (!run_ended()) {
            if (std::chrono::steady_clock::now() > end) {
                std::lock_guard lock(mutex);
                ADD_FAILURE() << "the run did not end; events:\n  "
                              << fmt::format("{}", fmt::join(events, "\n  "));
                return;
            }
            if (const int waits = payloads.waits_begun(); waits > waits_done) {
                waits_done = waits;
                for (const auto& step : row.steps) {
                    if (step.at_wait == waits) person(step.person);
                }
                call("recheck_phone_now");
            }
            const auto asked = count_events("account-scan-update waitingManual");
            if (asked > accounts_done) {
                accounts_done = asked;
                for (const auto& step : row.steps) {
                    if (step.at_wait == kAccountsScreen) person(step.person);
                }
                call("recheck_accounts_now");
            }
            std::this_thread::sleep_for(5ms);
        }
    }
};

TEST_P(MakerRow, AWholeSetupFromTheBox) {
    const Row& row = GetParam();
    if (!row.skip.empty()) GTEST_SKIP() << row.skip;
    install(row);
    const auto started = std::chrono::steady_clock::now();
    start(kKept, serial);
    play(row);

    // What the check named first.
    const auto checks = payloads.of("phone-check");
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0].payload["phase"], row.blockers.empty() ? "ready" : "blocked");
    EXPECT_EQ(RunPayloads::codes(checks[0].payload["blockers"]), row.blockers)
        << checks[0].payload.dump();
    EXPECT_EQ(RunPayloads::codes(checks[0].payload["warnings"]), row.warnings)
        << checks[0].payload.dump();
    EXPECT_EQ(checks.back().payload["phase"], "ready");
    EXPECT_EQ(payloads.lost_while_blocked(commands()), V{});

    // How it ended.
    const auto done = payloads.of("provisioning-done");
    const auto errors = payloads.of("device-owner-error");
    const auto phone = phone_state(serial);
    if (row.end == End::LockedDown) {
        EXPECT_EQ(errors.size(), 0u) << (errors.empty() ? "" : errors[0].payload.dump());
        ASSERT_EQ(done.size(), 1u);
        const auto& result = done[0].payload;
        EXPECT_EQ(result["lockdown"]["complete"], true) << result.dump();
        EXPECT_EQ(result["missingPackages"], json::array()) << result.dump();
        EXPECT_EQ(phone["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    } else {
        EXPECT_EQ(done.size(), 0u);
        ASSERT_EQ(errors.size(), 1u);
        const auto& error = errors[0].payload;
        EXPECT_EQ(error["canRetry"], false) << error.dump();
        EXPECT_EQ(error["message"], texts::kOwnerRefusedByMaker);
        EXPECT_EQ(error["missingPackages"], json::array()) << error.dump();
        EXPECT_TRUE(phone["owner"].is_null()) << phone["owner"];
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u) << "no second attempt";
        EXPECT_FALSE(phone["installed"].contains("com.quendar.accountsim")) << "the helper is gone";
    }
    // Every app the phone had is on it: the kept ones, and the one the clearance removed.
    for (const auto& package : apps_before) {
        EXPECT_TRUE(phone["installed"].contains(package)) << package << " is gone";
    }
    EXPECT_GE(count_commands(fmt::format("uninstall {}", kRemovedApp)), 1u)
        << "the clearance removed it";
    EXPECT_GE(count_commands("CLAIM_AND_REMOVE"), 1u) << "the helper claimed its account";

    std::printf("[maker row] %s: %zu phone commands, %.1f s\n", row.maker, commands().size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Makers, MakerRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.maker);
                         });

}  // namespace
}  // namespace maker_rows
}  // namespace tavelle::provision
