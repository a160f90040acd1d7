// The device bridge against the phone simulator through the real runner. The multicast half of
// the network lookup is replaced by a scripted one, so no datagram ever leaves the machine; pauses
// run on a clock that skips ahead whenever no adb process is running.

#include "adb/bridge.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace tavelle::adb {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

struct LookupCall {
    std::string type;
    std::optional<std::string> instance;
    std::chrono::milliseconds timeout;
};

// Answers multicast lookups from a script: each service type gets a list of answers, one per
// call, the last one repeating.
class ScriptedMulticast {
  public:
    void answer(std::string type, std::vector<std::optional<std::string>> answers) {
        std::lock_guard lock(mutex_);
        script_[std::move(type)] = std::move(answers);
    }
    std::vector<LookupCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    DeviceBridge::MulticastLookup lookup() {
        return [this](std::string_view type, std::optional<std::string_view> instance,
                      std::chrono::milliseconds timeout) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::string(type),
                              instance ? std::optional<std::string>(*instance) : std::nullopt,
                              timeout});
            auto& answers = script_[std::string(type)];
            if (answers.empty()) return std::nullopt;
            auto a = answers.front();
            if (answers.size() > 1) answers.erase(answers.begin());
            return a;
        };
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::optional<std::string>>> script_;
    std::vector<LookupCall> calls_;
};

class BridgeTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance);
    Runtime runtime{2, clock};
    // PATH is an empty folder: the machine's own adb must never answer a test.
    AdbRunner runner{runtime, {.exe_dir = dir.path(), .search_path = (dir / "no-adb").string()}};
    ScriptedMulticast multicast;
    DeviceBridge bridge{runner, multicast.lookup()};

    void phone(std::string_view scenario) { testing::install_phone_sim(dir.path(), scenario); }

    template <typename T>
    T run(asio::awaitable<T> task) {
        auto r = run_task(runtime, std::move(task));
        if (!r) throw std::runtime_error(r.error().what);
        return std::move(*r);
    }

    // The adb command lines the simulator received, one "a b c" text each.
    std::vector<std::string> journal() {
        std::vector<std::string> lines;
        std::istringstream in(testing::sim_journal(dir.path()));
        for (std::string line; std::getline(in, line);) {
            auto argv = nlohmann::json::parse(line)["argv"];
            std::string joined;
            for (const auto& a : argv)
                joined += (joined.empty() ? "" : " ") + a.get<std::string>();
            lines.push_back(joined);
        }
        return lines;
    }
};

constexpr std::string_view kOnePhone = R"({
  "devices": [{"serial": "R58M40ABCDE", "props": {"ro.product.model": "SM-A505F",
               "ro.product.name": "a50dd", "ro.product.device": "a50"}, "wlan_ip": "192.168.1.42"}],
  "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "123456"},
               "connect": {"192.168.1.42:41111": {"serial": "R58M40ABCDE", "needs_pairing": true}}}
})";

TEST_F(BridgeTest, PollTellsThePhoneStatesApart) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string expected;
    };
    const Case cases[] = {
        {"no phone", R"({"devices": []})", R"({"state":"Waiting"})"},
        {"one phone", std::string(kOnePhone),
         R"({"state":"Found","deviceId":"R58M40ABCDE","model":"SM_A505F"})"},
        {"asks for permission", R"({"devices": [{"serial": "R1", "state": "unauthorized"}]})",
         R"({"state":"Unauthorized"})"},
        {"two phones", R"({"devices": [{"serial": "R1", "props": {"ro.product.model": "A"}},
                                       {"serial": "R2", "props": {"ro.product.model": "B"}}]})",
         R"({"state":"MultipleDevices"})"},
        {"usable beside unauthorized", R"({"devices": [{"serial": "R1", "state": "unauthorized"},
                                       {"serial": "R2", "props": {"ro.product.model": "B"}}]})",
         R"({"state":"Found","deviceId":"R2","model":"B"})"},
        {"stays offline", R"({"devices": [{"serial": "R1", "state": "offline"}]})",
         R"({"state":"Offline"})"},
        {"offline, then online", R"({"devices": [{"serial": "R1", "state": "offline",
             "props": {"ro.product.model": "Pixel 7"}, "becomes": [{"after_calls": 2, "state": "device"}]}]})",
         R"({"state":"Found","deviceId":"R1","model":"Pixel_7"})"},
        {"silent adb failure parses as empty",
         R"({"faults": [{"match": ["devices"], "action": "fail"}]})", R"({"state":"Waiting"})"},
    };
    for (const auto& c : cases) {
        phone(c.scenario);
        EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(), c.expected) << c.name;
    }
}

TEST_F(BridgeTest, OfflinePhoneGetsTwoLooksAndAFinalListing) {
    phone(R"({"devices": [{"serial": "R1", "state": "offline"}]})");
    auto start = clock->now();
    run(bridge.poll_device_connection());
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"devices -l", "devices -l", "devices -l", "devices -l"}));
    EXPECT_EQ(clock->now() - start, 1800ms) << "600 ms, then 1200 ms more";
}

TEST_F(BridgeTest, PollWithoutAdbIsAnError) {
    auto status = run(bridge.poll_device_connection());
    EXPECT_EQ(status.state, DeviceStatus::State::Error);
    EXPECT_TRUE(status.message.starts_with("adb başlatılamadı: ")) << status.message;
}

TEST_F(BridgeTest, FriendlyNameIsTheTrimmedModel) {
    phone(kOnePhone);
    EXPECT_EQ(run(bridge.get_device_friendly_name("R58M40ABCDE")), "SM-A505F");
    // A phone that is gone answers adb's own complaint, trimmed; a missing adb answers "".
    EXPECT_EQ(run(bridge.get_device_friendly_name("GONE")), "error: device 'GONE' not found");
    std::filesystem::remove(dir / "platform-tools" / "adb");
    EXPECT_EQ(run(bridge.get_device_friendly_name("R58M40ABCDE")), "");
}

TEST_F(BridgeTest, OnlineCheckComparesWholeSerials) {
    phone(
        R"({"devices": [{"serial": "R1"}], "wireless": {"connect": {"192.168.1.5:37123": "R1"}}})");
    run(runner.run_adb(std::nullopt, argv("connect", "192.168.1.5:37123"), 10));
    EXPECT_TRUE(run(bridge.is_device_online("192.168.1.5:37123")));
    EXPECT_FALSE(run(bridge.is_device_online("192.168.1.5:37")));
}

TEST_F(BridgeTest, PairingOutcomes) {
    struct Case {
        const char* name;
        std::string faults;
        std::string address;
        std::string code;
        std::string expected;
        bool runs_adb;
    };
    const Case cases[] = {
        {"success", "[]", " 192.168.1.42:37123 ", " 123456 ",
         R"({"ok":true,"wirelessId":null,"error":null})", true},
        {"success in capital letters",
         R"([{"match": ["pair"], "action": "output", "stdout": "SUCCESSFULLY PAIRED TO 192.168.1.42:37123\n"}])",
         "192.168.1.42:37123", "123456", R"({"ok":true,"wirelessId":null,"error":null})", true},
        {"wrong code", "[]", "192.168.1.42:37123", "000000",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme başarısız. Kod ve adresi kontrol et (telefon ekranı açık kalsın). Ayrıntı: Failed: Unable to start pairing client."})",
         true},
        {"unclear output",
         R"([{"match": ["pair"], "action": "output", "stdout": "Enter pairing code: \n"}])",
         "192.168.1.42:37123", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme sonucu belirsiz: Enter pairing code:"})",
         true},
        {"address without a colon", "[]", "192.168.1.42", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme adresi \"ip:port\" biçiminde olmalı (telefonun ekranında yazıyor)."})",
         false},
        {"empty code", "[]", "192.168.1.42:37123", "  ",
         R"({"ok":false,"wirelessId":null,"error":"Telefonun ekranındaki 6 haneli eşleştirme kodunu gir."})",
         false},
    };
    for (const auto& c : cases) {
        auto scenario = nlohmann::json::parse(kOnePhone);
        scenario["faults"] = nlohmann::json::parse(c.faults);
        phone(scenario.dump());
        EXPECT_EQ(to_json(run(bridge.wireless_pair(c.address, c.code))).dump(), c.expected)
            << c.name;
        EXPECT_EQ(!journal().empty(), c.runs_adb) << c.name;
    }
}

TEST(BridgePairTimeout, TimedOutPairEndsInTheFailureTextWithNoDetail) {
    testing::TempDir dir;
    auto clock = std::make_shared<ManualClock>();  // advanced by hand past the 45 s deadline
    Runtime runtime(2, clock);
    AdbRunner runner(runtime, {.exe_dir = dir.path(), .search_path = (dir / "no-adb").string()});
    DeviceBridge bridge(runner, [](auto, auto, auto) { return std::nullopt; });
    testing::install_phone_sim(
        dir.path(), R"({"faults": [{"match": ["pair"], "action": "hang", "seconds": 2}]})");
    std::promise<TaskOutcome<WirelessResult>> done;
    spawn(runtime, bridge.wireless_pair("192.168.1.42:37123", "123456"),
          [&](TaskOutcome<WirelessResult> r) { done.set_value(std::move(r)); });
    for (int i = 0; i < 1000 && clock->sleepers() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    clock->advance(45s);
    auto r = done.get_future().get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, std::optional<std::string>("Eşleştirme başarısız. Kod ve adresi kontrol et "
                                                   "(telefon ekranı açık kalsın). Ayrıntı: "));
}

TEST_F(BridgeTest, ConnectFallsBackToTheNetworkLookup) {
    phone(
        R"({"devices": [{"serial": "R1"}], "wireless": {"connect": {"192.168.1.42:41111": "R1"}}})");
    multicast.answer(std::string(kConnectService), {"192.168.1.42:41111"});
    auto r = run(bridge.wireless_connect(" 10.9.9.9:5555 "));
    EXPECT_EQ(to_json(r).dump(), R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})");
    auto lines = journal();
    EXPECT_EQ(lines.front(), "connect 10.9.9.9:5555");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "disconnect 10.9.9.9:5555"), lines.end())
        << "a dead address is disconnected so adb stops retrying it";
    ASSERT_EQ(multicast.calls().size(), 1U);
    EXPECT_EQ(multicast.calls()[0].timeout, 2500ms);
}

TEST_F(BridgeTest, ConnectFailureTextsNameWhatWasTried) {
    phone(R"({"devices": []})");
    const std::string prefix =
        "Bağlanılamadı. Telefonun ve bilgisayarın AYNI Wi-Fi ağında olduğundan ve telefonda "
        "\"Kablosuz hata ayıklama\"nın AÇIK olduğundan emin ol. ";
    EXPECT_EQ(run(bridge.wireless_connect("")).error, prefix + "Telefon ağda bulunamadı.");
    EXPECT_EQ(run(bridge.wireless_connect("192.168.1.50")).error,
              prefix + "Ne yazdığın adres (192.168.1.50) ne de ağda bulunan adres yanıt verdi.");
    // With nothing from the multicast query, the adb server's list was asked each time.
    auto lines = journal();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mdns services"), 2);
}

TEST_F(BridgeTest, EnableWirelessUsesTheRouteWhenWlanShowsNoAddress) {
    phone(R"({"devices": [{"serial": "R1", "wlan_ip": null, "route_src": "10.0.0.7"}]})");
    auto r = run(bridge.enable_wireless("R1"));
    EXPECT_FALSE(r.ok);
    auto lines = journal();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-s R1 shell ip route"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connect 10.0.0.7:5555"), lines.end());
}

TEST_F(BridgeTest, EnableWirelessOutcomes) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string expected;
    };
    const Case cases[] = {
        {"switched and connected", R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}]})",
         R"({"ok":true,"wirelessId":"192.168.1.42:5555","error":null})"},
        {"no Wi-Fi", R"({"devices": [{"serial": "R1", "wlan_ip": null, "route_src": null}]})",
         R"({"ok":false,"wirelessId":null,"error":"Telefon Wi-Fi'ye bağlı görünmüyor. Telefonu Wi-Fi'ye bağlayıp tekrar dene."})"},
        {"tcpip refused", R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}],
            "faults": [{"match": ["tcpip"], "action": "output", "stdout": "  error: closed\n"}]})",
         R"({"ok":false,"wirelessId":null,"error":"Kablosuz mod açılamadı: error: closed"})"},
    };
    for (const auto& c : cases) {
        phone(c.scenario);
        EXPECT_EQ(to_json(run(bridge.enable_wireless("R1"))).dump(), c.expected) << c.name;
    }
}

TEST_F(BridgeTest, QrPollPairsThenConnectsOnTheThirdAttempt) {
    phone(R"({"devices": [{"serial": "R1"}], "wireless": {
        "pair": {"address": "192.168.1.42:37123", "code": "PASSWORD2345", "serial": "R1"},
        "connect": {"192.168.1.42:41111": {"serial": "R1", "needs_pairing": true}}}})");
    multicast.answer(std::string(kPairingService), {"192.168.1.42:37123"});
    multicast.answer(std::string(kConnectService),
                     {std::nullopt, std::nullopt, "192.168.1.42:41111"});
    auto r = run(bridge.wireless_qr_poll("Tavelle-ABC234", "PASSWORD2345"));
    EXPECT_EQ(to_json(r).dump(), R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})");
    auto calls = multicast.calls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].instance, std::optional<std::string>("Tavelle-ABC234"));
    EXPECT_EQ(calls[0].timeout, 1000ms);
    EXPECT_EQ(calls[1].timeout, 1200ms);
    auto lines = journal();
    EXPECT_EQ(lines.front(), "pair 192.168.1.42:37123 PASSWORD2345");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mdns services"), 2);
}

TEST_F(BridgeTest, QrPollBeforeTheScanAndWithAFailedPair) {
    phone(
        R"({"devices": [], "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "RIGHT"}}})");
    EXPECT_EQ(run(bridge.wireless_qr_poll("Tavelle-ABC234", "WRONG")).error,
              std::optional<std::string>("QR henüz okutulmadı."));
    multicast.answer(std::string(kPairingService), {"192.168.1.42:37123"});
    EXPECT_EQ(run(bridge.wireless_qr_poll("Tavelle-ABC234", "WRONG")).error,
              std::optional<std::string>(
                  "Eşleştirme tamamlanamadı: Failed: Unable to start pairing client."));
}

TEST_F(BridgeTest, AdbServiceListAnswersWhenMulticastFindsNothing) {
    phone(R"({"mdns_services": [
        "adb-OTHER-x\t_adb-tls-pairing._tcp\t192.168.1.9:30000",
        "Tavelle-ABC234\t_adb-tls-pairing._tcp\t192.168.1.42:37123"]})");
    EXPECT_EQ(
        run(bridge.lookup_mdns_service(std::string(kPairingService), "tavelle-abc234", 1000ms)),
        std::optional<std::string>("192.168.1.42:37123"));
    EXPECT_EQ(run(bridge.lookup_mdns_service(std::string(kPairingService), std::nullopt, 1000ms)),
              std::optional<std::string>("192.168.1.9:30000"));
}

}  // namespace
}  // namespace tavelle::adb

namespace tavelle {
namespace {

TEST(DeviceCommands, QrStartAnswersAFreshCodeInTheSameTurn) {
    testing::TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2, .multicast = [](auto, auto, auto) {
                 return std::nullopt;
             }});
    auto start = [&] {
        std::optional<CommandResult> r;
        app.call("wireless_qr_start", nullptr, [&](CommandResult x) { r = std::move(x); });
        if (!r || !*r) throw std::runtime_error("wireless_qr_start must answer at once");
        return **r;
    };
    auto first = start();
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"svg", "name", "password"}));
    EXPECT_TRUE(first["name"].get<std::string>().starts_with("Tavelle-"));
    EXPECT_EQ(first["password"].get<std::string>().size(), 12U);
    EXPECT_TRUE(first["svg"].get<std::string>().find("<svg") != std::string::npos);
    EXPECT_NE(start()["name"], first["name"]) << "each start makes a new pairing";
}

TEST(DeviceCommands, WirelessArgumentsAreCheckedBeforeAdbRuns) {
    testing::TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2, .multicast = [](auto, auto, auto) {
                 return std::nullopt;
             }});
    std::optional<CommandResult> r;
    app.call("wireless_pair", {{"pairAddress", "1.2.3.4:5"}, {"code", 123456}},
             [&](CommandResult x) { r = std::move(x); });
    ASSERT_TRUE(r.has_value()) << "a rejected task command answers at once";
    EXPECT_EQ(*r, std::unexpected(std::string(
                      "invalid args for command `wireless_pair`: argument `code`: expected a "
                      "string, got an integer")));
}

}  // namespace
}  // namespace tavelle
