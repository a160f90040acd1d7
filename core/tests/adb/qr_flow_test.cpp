// One whole QR pairing, as an operator does it, in network namespaces the test makes: the wizard
// (its commands, its own multicast query, the real adb 34 client and server) in one, a stand-in
// phone in the other. The phone's services are advertised by python3-zeroconf, a responder this
// project did not write; its pairing service is the pairing stand-in (tools/pairing-peer), and
// its connect service a listener that records who connects. A second phone of the shop
// advertises its connect service from the start. The wizard must pair, then connect to the phone
// that paired and never to the other.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "adb/netns.hpp"
#include "app/app.hpp"
#include "lib/core_texts.hpp"
#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kGuid = "adb-R58M40ABCDE-Xk3pQa";
constexpr std::string_view kOtherGuid = "adb-RZ8N91XYZ-q7Lm2a";

bool succeeds(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A command run in the background, its first line read once it is ready.
class Background {
  public:
    explicit Background(const std::string& command) : pipe_(::popen(command.c_str(), "r")) {}
    ~Background() {
        if (pipe_) ::pclose(pipe_);
    }
    std::string first_line() {
        char line[256] = {};
        if (!pipe_ || !std::fgets(line, sizeof line, pipe_)) return {};
        return std::string(trim(line));
    }

  private:
    FILE* pipe_;
};

struct Event {
    std::string name;
    double at = 0;
    std::string guid;
};

std::vector<Event> events_in(const fs::path& record) {
    std::vector<Event> events;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Event e;
        words >> e.name >> e.at >> e.guid;
        events.push_back(e);
    }
    return events;
}

TEST(QrFlow, FindsThePhoneThroughAThirdPartyResponderAndConnectsOnlyThePhoneThatPaired) {
#ifndef TAVELLE_PAIRING_PEER
    GTEST_SKIP() << "the pairing stand-in was not built: BoringSSL's headers "
                    "(android-libboringssl-dev, from scripts/install-deps.sh) are missing";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    // Debian's python, whose packages hold python3-zeroconf (a python of one's own on PATH may
    // not).
    if (!succeeds("/usr/bin/python3 -c 'import zeroconf'")) {
        GTEST_SKIP() << "python3-zeroconf is missing (scripts/install-deps.sh installs it)";
    }
    if (!succeeds("adb version | grep -Eq 'Version (3[0-9]|[4-9][0-9])'")) {
        GTEST_SKIP() << "the adb on PATH cannot pair (scripts/install-deps.sh installs adb 34)";
    }
    std::string why;
    auto net = adb::NetnsPair::create(why);
    if (!net) GTEST_SKIP() << "cannot make network namespaces: " << why;

    testing::TempDir dir;
    const fs::path record = dir / "phone.log";
    const fs::path paired_key = dir / "paired-key.txt";
    const fs::path stop = dir / "stop";
    const std::string phone = "ip netns exec " + net->responder_ns() + " ";

    // The wizard's side: this thread, and every thread and process it starts from here on (the
    // runtime, adb and its server), live in the asking namespace. adb gets a server port and a
    // HOME of its own.
    ASSERT_TRUE(adb::enter_netns(net->lookup_ns()));
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("ANDROID_ADB_SERVER_PORT", "15137", 1);
    fs::create_directories(dir / "home");
    App app({.exe_dir = dir / "exe", .threads = 2});

    auto call = [&](std::string_view name, const nlohmann::json& args) {
        std::promise<CommandResult> done;
        auto answer = done.get_future();
        app.call(name, args, [&](CommandResult r) { done.set_value(std::move(r)); });
        if (answer.wait_for(120s) != std::future_status::ready) {
            throw std::runtime_error(std::string(name) + " did not answer within 120 s");
        }
        auto r = answer.get();
        if (!r) throw std::runtime_error(r.error());
        return *r;
    };

    const auto qr = call("wireless_qr_start", nullptr);
    const std::string name = qr["name"];
    const std::string password = qr["password"];

    // The phone scans the code: its pairing service waits for the QR's password.
    Background peer(phone + TAVELLE_PAIRING_PEER + " --listen 0.0.0.0 --code " + password +
                    " --guid " + std::string(kGuid) + " --key-out " + paired_key.string() +
                    " --timeout 90");
    int pairing_port = 0;
    ASSERT_EQ(std::sscanf(peer.first_line().c_str(), "listening %d", &pairing_port), 1);
    Background advertiser(phone + "/usr/bin/python3 " + TAVELLE_SOURCE_DIR +
                          "/tools/pairing-peer/advertise_phone.py --address " +
                          adb::NetnsPair::kResponderIp + " --pairing-name " + name +
                          " --pairing-port " + std::to_string(pairing_port) + " --guid " +
                          std::string(kGuid) + " --connect-after " + paired_key.string() +
                          " --other " + std::string(kOtherGuid) + " --record " + record.string() +
                          " --stop " + stop.string() + " --timeout 110 2>&1");
    ASSERT_EQ(advertiser.first_line(), "ready");

    // The page's poll chain: "not scanned yet" until the pairing service is seen, then one poll
    // pairs and connects. Bounded: the page gives up after two minutes, this after 40 polls.
    nlohmann::json result;
    int polls = 0;
    for (; polls < 40; ++polls) {
        result = call("wireless_qr_poll", {{"name", name}, {"password", password}});
        if (result["ok"] == true) break;
        if (result["error"] != std::string(texts::kQrNotScanned)) break;
    }
    std::ofstream(stop.string()).put('\n');
    (void)std::system("adb kill-server >/dev/null 2>&1");

    EXPECT_TRUE(fs::exists(paired_key)) << "the real adb paired with the stand-in";
    // The listener is no adbd, so adb never lists it as a device: the poll ends saying so once
    // its connects are used up. What counts is whom it connected.
    EXPECT_EQ(result["error"], std::string(texts::kQrPairedNotConnected)) << result.dump();

    const auto events = events_in(record);
    std::optional<double> pairing_advertised, advertised, connected;
    int to_ours = 0;
    int to_other = 0;
    for (const auto& e : events) {
        if (e.name == "advertised-pairing") pairing_advertised = e.at;
        if (e.name == "advertised-connect") advertised = e.at;
        if (e.name == "connected" && e.guid == kGuid) {
            ++to_ours;
            if (!connected) connected = e.at;
        }
        if (e.name == "connected" && e.guid == kOtherGuid) ++to_other;
    }
    EXPECT_GE(to_ours, 1) << "the wizard ran adb connect to the phone that paired";
    EXPECT_EQ(to_other, 0) << "and never to the other phone, which answered first";
    // The figures, for the record (never judged: the machine's speed decides them).
    if (pairing_advertised && advertised && connected) {
        const auto ms = [](double seconds) { return static_cast<int>(seconds * 1000); };
        ::testing::Test::RecordProperty("advertised_to_connected_ms",
                                        std::to_string(ms(*connected - *pairing_advertised)));
        std::cout << "QR flow: " << polls + 1 << " poll(s); pairing service advertised -> paired "
                  << "and connect service advertised: " << ms(*advertised - *pairing_advertised)
                  << " ms; -> adb connect to it: " << ms(*connected - *advertised) << " ms; in all "
                  << ms(*connected - *pairing_advertised) << " ms\n";
    }
#endif
}

TEST(QrFlow, ConnectWithoutAnAddressAndTwoPhonesOnTheNetworkAsksForTheAddress) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    if (!succeeds("/usr/bin/python3 -c 'import zeroconf'")) {
        GTEST_SKIP() << "python3-zeroconf is missing (scripts/install-deps.sh installs it)";
    }
    std::string why;
    auto net = adb::NetnsPair::create(why);
    if (!net) GTEST_SKIP() << "cannot make network namespaces: " << why;
    testing::TempDir dir;
    const fs::path record = dir / "phone.log";
    const fs::path stop = dir / "stop";

    ASSERT_TRUE(adb::enter_netns(net->lookup_ns()));
    // The stand-in phone answers every adb command; `connect` must never run.
    testing::install_fake_adb(dir / "exe", "echo \"$@\" >> \"$0.log\"");
    App app({.exe_dir = dir / "exe", .threads = 2});
    Background advertiser("ip netns exec " + net->responder_ns() + " /usr/bin/python3 " +
                          TAVELLE_SOURCE_DIR + "/tools/pairing-peer/advertise_phone.py --address " +
                          adb::NetnsPair::kResponderIp + " --guid " + std::string(kGuid) +
                          " --other " + std::string(kOtherGuid) + " --record " + record.string() +
                          " --stop " + stop.string() + " --timeout 60 2>&1");
    ASSERT_EQ(advertiser.first_line(), "ready");

    std::promise<CommandResult> done;
    auto answer = done.get_future();
    app.call("wireless_connect", {{"address", ""}},
             [&](CommandResult r) { done.set_value(std::move(r)); });
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    auto r = answer.get();
    std::ofstream(stop.string()).put('\n');
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error"], std::string(texts::kSeveralPhonesOnNetwork)) << r->dump();
    const std::string commands = testing::read_file(dir / "exe/platform-tools/adb.log");
    EXPECT_EQ(commands.find("connect"), std::string::npos) << commands;
    for (const auto& e : events_in(record))
        EXPECT_NE(e.name, "connected");
}

}  // namespace
}  // namespace tavelle
