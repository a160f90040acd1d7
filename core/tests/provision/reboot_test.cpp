// The reboot wait on its own: the phases the page shows, the serial the phone comes back under,
// and over Wi-Fi that only the same phone is accepted. Long waits that poll a hundred times run
// against a small shell stand-in for adb; the rest against the phone simulator.

#include "fixture.hpp"
#include "record/phone.hpp"

#include <map>

namespace tavelle::provision {
namespace {


std::string phase(std::string_view name) {
    return fmt::format(R"(reboot-status {{"phase":"{}","secondsLeft":null}})", name);
}

class RebootWait : public RunFixture {
  protected:
    std::optional<std::string> reboot(std::string serial) {
        auto r = testing::run_task(app->runtime(),
                                   app->provisioner().reboot_and_reconnect(std::move(serial)),
                                   std::chrono::seconds(110));
        if (!r) throw std::runtime_error(r.error().what);
        return *r;
    }
    std::vector<std::string> statuses() { return seen({"reboot-status"}); }
};

TEST_F(RebootWait, AUsbPhoneAsksForAuthorizationOnEveryPollThenComesBackBooted) {
    phone({}, {}, {{"reboot_calls", 0}, {"unauthorized_after_reboot", 2}, {"boot_polls", 1}});
    auto started = clock->now();
    EXPECT_EQ(reboot("R1"), "R1");
    auto expected = kRebootCountdown;
    expected.push_back(phase("authorize"));
    expected.push_back(phase("authorize"));
    EXPECT_EQ(statuses(), expected);
    // 5 s countdown, 12 s, four polls of 3 s, and 2 s to settle after the booted answer.
    EXPECT_EQ(clock->now() - started, 5s + 12s + 4 * 3s + 2s);
    EXPECT_EQ(count_commands("-s R1 get-state"), 4u);
    EXPECT_EQ(count_commands("-s R1 shell getprop sys.boot_completed"), 2u);
    EXPECT_EQ(count_commands("connect"), 0u);
    // Over USB the identity is not needed: the cable is the phone.
    EXPECT_EQ(count_commands("ro.serialno"), 0u);
}

// The identity the start makes of its one read of the phone is the one the reboot wait reads by
// itself: the serial number, else model|device, else nothing.
TEST_F(RebootWait, TheStartsReadOfThePhoneGivesTheIdentityTheWaitReads) {
    struct Case {
        const char* what;
        json props;
        PhoneIdentity identity;
    };
    const Case cases[] = {
        {"a serial number", {{"ro.serialno", "R58M40ABCDE"}}, {"R58M40ABCDE", true}},
        {"none", {{"ro.serialno", ""}}, {"SM-A505F|a50", false}},
        {"none, nor a device code", {{"ro.serialno", ""}, {"ro.product.device", ""}}, {"", false}},
        {"separators in the model", {{"ro.serialno", ""}, {"ro.product.model", "M|x\\"}},
         {"M|x\\|a50", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json props = {{"ro.product.model", "SM-A505F"}, {"ro.product.device", "a50"}};
        props.update(c.props);
        phone({}, {}, {{"props", props}});
        auto read = testing::run_task(app->runtime(), record::read_phone(app->runner(), "R1"));
        ASSERT_TRUE(read);
        EXPECT_EQ(identity_of(*read), c.identity);
        auto own = testing::run_task(app->runtime(), read_phone_identity(app->runner(), "R1"));
        ASSERT_TRUE(own);
        EXPECT_EQ(*own, c.identity);
    }
}

// A phone on Wi-Fi, and optionally a second phone of the shop that answers the network lookup
// once the first has been rebooted.
json wifi_top(bool second_phone) {
    json services = json::array();
    if (second_phone) {
        services.push_back({{"line", "adb-R2-zz\t_adb-tls-connect._tcp\t192.168.1.77:39999"},
                            {"after_reboot_of", "R1"}});
    }
    services.push_back("adb-R1-abc\t_adb-tls-connect._tcp\t192.168.1.42:41111");
    json connect = {{"192.168.1.42:41111", "R1"}};
    if (second_phone) connect["192.168.1.77:39999"] = "R2";
    return {{"wireless", {{"connect", connect}}}, {"mdns_services", services}};
}

TEST_F(RebootWait, AWifiPhoneComesBackOnANewPortFoundByTheLookup) {
    phone({}, {}, {{"wlan_ip", "192.168.1.42"}, {"reboot_ports", {42222}}}, wifi_top(false));
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.42:41111"}})["ok"], true);
    EXPECT_EQ(reboot("192.168.1.42:41111"), "192.168.1.42:42222");
    EXPECT_EQ(statuses(), kRebootCountdown);
    // Every phase names the serial the run is on while it waits.
    EXPECT_EQ(serials, std::vector<std::string>(kRebootCountdown.size(), "192.168.1.42:41111"));
    EXPECT_EQ(count_commands("connect 192.168.1.42:42222"), 1u);
    EXPECT_EQ(count_commands("-s 192.168.1.42:42222 shell getprop sys.boot_completed"), 1u);
    // The multicast half was asked (scripted, nothing sent), then adb's own service list.
    EXPECT_GE(lookups.load(), 1);
}

TEST_F(RebootWait, AnotherPhoneThatAnswersTheLookupIsRefusedAndDisconnected) {
    phone({}, {}, {{"wlan_ip", "192.168.1.42"}, {"reboot_ports", {42222}}}, wifi_top(true));
    // The second phone, on the same network.
    auto scenario = json::parse(testing::read_file(dir / "platform-tools/sim/scenario.json"));
    scenario["devices"].push_back({{"serial", "R2"}, {"wlan_ip", "192.168.1.77"}});
    testing::install_phone_sim(dir.path(), scenario.dump());
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.42:41111"}})["ok"], true);

    // The other phone answers the lookup first; ours, after it, is found all the same.
    EXPECT_EQ(reboot("192.168.1.42:41111"), "192.168.1.42:42222");
    EXPECT_EQ(statuses(), kRebootCountdown);

    // The other phone was asked who it is, then disconnected after every answer; nothing else
    // ever reached it.
    auto all = commands();
    std::size_t asked = 0;
    for (const auto& c : all) {
        if (c.starts_with("-s 192.168.1.77:39999")) {
            EXPECT_EQ(c, "-s 192.168.1.77:39999 shell getprop ro.serialno");
            ++asked;
        }
    }
    EXPECT_GE(asked, 1u);
    EXPECT_EQ(count_commands("disconnect 192.168.1.77:39999"), asked);
    EXPECT_TRUE(testing::sim_state(dir.path())["phones"]["R2"]["launcher"]["pushes"].empty());
}

TEST_F(RebootWait, OurPhoneMissingFromTheNetworkIsReachedByTheTypedAddress) {
    auto top = wifi_top(true);
    // After the restart only the other phone is heard on the network.
    top["mdns_services"] =
        json::array({{{"line", "adb-R2-zz\t_adb-tls-connect._tcp\t192.168.1.77:39999"},
                      {"after_reboot_of", "R1"}}});
    phone({}, {}, {{"wlan_ip", "192.168.1.42"}, {"reboot_ports", {42222}}}, top);
    auto scenario = json::parse(testing::read_file(dir / "platform-tools/sim/scenario.json"));
    scenario["devices"].push_back({{"serial", "R2"}, {"wlan_ip", "192.168.1.77"}});
    testing::install_phone_sim(dir.path(), scenario.dump());
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.42:41111"}})["ok"], true);

    // The operator types the phone's new address once told to re-enable wireless debugging.
    std::thread typist([this] {
        if (wait_event(phase("reenableWireless"))) {
            call("submit_reconnect_address", {{"addr", "192.168.1.42:42222"}});
        }
    });
    auto back = reboot("192.168.1.42:41111");
    typist.join();
    EXPECT_EQ(back, "192.168.1.42:42222");
    auto expected = kRebootCountdown;
    expected.push_back(phase("reenableWireless"));
    EXPECT_EQ(statuses(), expected);
    EXPECT_GE(count_commands("disconnect 192.168.1.77:39999"), 1u) << "the other phone refused";
}

TEST_F(RebootWait, APhoneAnotherWizardIsConnectedToIsNeverTouched) {
    phone({}, {}, {{"wlan_ip", "192.168.1.42"}, {"reboot_ports", {42222}}}, wifi_top(true));
    auto scenario = json::parse(testing::read_file(dir / "platform-tools/sim/scenario.json"));
    scenario["devices"].push_back({{"serial", "R2"}, {"wlan_ip", "192.168.1.77"}});
    testing::install_phone_sim(dir.path(), scenario.dump());
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.42:41111"}})["ok"], true);
    // Another wizard window sets the shop's second phone up over Wi-Fi meanwhile.
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.77:39999"}})["ok"], true);

    EXPECT_EQ(reboot("192.168.1.42:41111"), "192.168.1.42:42222");
    // It answers the lookup first on every poll, and is neither asked nor cut off.
    EXPECT_EQ(count_commands("192.168.1.77:39999"), 1u) << "only the other wizard's connect";
}

TEST_F(RebootWait, OurPhoneIsStillOursWhenItsSerialNumberCannotBeReadOnceOnItsReturn) {
    auto top = wifi_top(false);
    // The first read of the phone on its new port gives nothing.
    top["faults"] = json::array({{{"match", {"shell", "getprop", "ro.serialno"}},
                                  {"serial", "192.168.1.42:42222"},
                                  {"times", 1},
                                  {"action", "output"},
                                  {"stdout", "\n"}}});
    phone({}, {}, {{"wlan_ip", "192.168.1.42"}, {"reboot_ports", {42222}}}, top);
    ASSERT_EQ(call("wireless_connect", {{"address", "192.168.1.42:41111"}})["ok"], true);
    // An address left from before this wait (an earlier run's) is never tried.
    call("submit_reconnect_address", {{"addr", "192.168.1.99:5555"}});

    EXPECT_EQ(reboot("192.168.1.42:41111"), "192.168.1.42:42222");
    EXPECT_EQ(count_commands("disconnect 192.168.1.42:42222"), 0u);
    EXPECT_EQ(count_commands("192.168.1.99"), 0u);
    // Serial number compared with serial number: model and device were never asked.
    EXPECT_EQ(count_commands("ro.product.model"), 0u);
    EXPECT_EQ(count_commands("-s 192.168.1.42:42222 shell getprop ro.serialno"), 2u);
}

// A stand-in adb for a hundred polls: the phone is there but never finishes booting, and no
// wireless address answers.
constexpr std::string_view kNeverBoots = R"(
case "$*" in
  *get-state*) echo device ;;
  *sys.boot_completed*) echo 0 ;;
  *ro.serialno*) echo R1 ;;
  *"mdns services"*) echo "List of discovered mdns services" ;;
  *version*) echo "Android Debug Bridge version 1.0.41"; echo "Version 34.0.4-10411341" ;;
  *connect*) echo "failed to connect to '$3': Connection refused" ;;
  *devices*) printf 'List of devices attached\n\n' ;;
esac
)";

TEST_F(RebootWait, APhoneThatNeverComesBackTimesOutAfterAHundredPolls) {
    struct Case {
        std::string serial;
        std::vector<std::string> phases;
    };
    const Case cases[] = {
        {"R1", {phase("timedOut")}},
        {"192.168.1.42:41111",
         {phase("reenableWireless"), phase("manualReconnect"), phase("timedOut")}},
    };
    testing::install_fake_adb(dir.path(), kNeverBoots);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        auto started = clock->now();
        EXPECT_EQ(reboot(c.serial), std::nullopt);
        auto expected = kRebootCountdown;
        expected.insert(expected.end(), c.phases.begin(), c.phases.end());
        EXPECT_EQ(statuses(), expected);
        // A hundred polls of 3 s; each boot check answered "0", so no settling pause.
        EXPECT_GE(clock->now() - started, 5s + 12s + 300s);
    }
}

TEST_F(RebootWait, OverWiFiTheOperatorIsAskedAfterFifteenThenFortySecondsOfPolling) {
    testing::install_fake_adb(dir.path(), kNeverBoots);
    // Clock time of every phase after the countdown, taken as the event is sent.
    std::mutex at_mutex;
    std::map<std::string, Clock::duration> at;
    const auto started = clock->now();
    auto listener = app->events().listen([&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name != "reboot-status") return;
        std::lock_guard lock(at_mutex);
        at.try_emplace(payload.at("phase").get<std::string>(), clock->now() - started);
    });
    EXPECT_EQ(reboot("192.168.1.42:41111"), std::nullopt);
    app->events().unlisten(listener);

    std::lock_guard lock(at_mutex);
    const auto waiting = at.at("waitingBoot");
    EXPECT_EQ(waiting, 5s + 12s);
    // Polls are 3 s apart: the first at or past 15 s, and the first at or past 40 s.
    EXPECT_EQ(at.at("reenableWireless") - waiting, 15s);
    EXPECT_EQ(at.at("manualReconnect") - waiting, 42s);
}

}  // namespace
}  // namespace tavelle::provision
