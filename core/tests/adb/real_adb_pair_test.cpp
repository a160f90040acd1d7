// The real adb client (34 or newer) pairing with a stand-in for a phone's pairing service that
// speaks the wireless-debugging pairing protocol (tools/pairing-peer), through the wizard's own
// runner and bridge. Each test gives adb a server port and a HOME of its own, and stops that
// server at the end, so that it never meets a developer's adb server or another test's.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "adb/bridge.hpp"
#include "adb/pair_output.hpp"
#include "lib/core_texts.hpp"
#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle::adb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kGuid = "adb-R58M40ABCDE-Xk3pQa";

// The adb on PATH when it can pair (platform tools 30 or newer), else why not.
std::optional<fs::path> real_adb(std::string& why) {
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "adb";
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        std::string version;
        if (FILE* p = ::popen((candidate.string() + " version 2>&1").c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p))
                version += buffer;
            ::pclose(p);
        }
        if (pairing_support_from_version(version) == PairingSupport::Supported) return candidate;
        why = "the adb on PATH cannot pair (scripts/install-deps.sh installs adb 34): " + version;
        return std::nullopt;
    }
    why = "no adb on PATH (scripts/install-deps.sh installs adb 34)";
    return std::nullopt;
}

// A TCP port nobody listens on right now, for this test's adb server.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// One run of the pairing stand-in: its port once it listens, and how it ended.
class Peer {
  public:
    explicit Peer(std::string args) {
#ifdef TAVELLE_PAIRING_PEER
        pipe_ = ::popen((std::string(TAVELLE_PAIRING_PEER) + " " + args + " 2>&1").c_str(), "r");
        char line[256];
        if (pipe_ && std::fgets(line, sizeof line, pipe_) &&
            std::sscanf(line, "listening %d", &port_) != 1) {
            port_ = 0;
        }
#else
        (void)args;
#endif
    }
    ~Peer() {
        finish();
    }

    int port() const {
        return port_;
    }
    // The peer's last line ("paired", "wrong-code", "closed", "failed: ..."), once it has ended.
    std::string finish() {
        if (pipe_) {
            char line[512];
            while (std::fgets(line, sizeof line, pipe_))
                said_ = trim(line);
            ::pclose(pipe_);
            pipe_ = nullptr;
        }
        return said_;
    }

  private:
    FILE* pipe_ = nullptr;
    int port_ = 0;
    std::string said_;
};

class RealAdbPairing : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef TAVELLE_PAIRING_PEER
        GTEST_SKIP() << "the pairing stand-in was not built: BoringSSL's headers "
                        "(android-libboringssl-dev, from scripts/install-deps.sh) are missing";
#else
        std::string why;
        adb_ = real_adb(why);
        if (!adb_) GTEST_SKIP() << why;
        server_port_ = free_port();
        ASSERT_NE(server_port_, 0);
        // Read by adb when the runner starts it: this test's own server and key.
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server_port_).c_str(), 1);
        runner_.emplace(runtime_, AdbRunner::Options{.exe_dir = exe_.path(),
                                                     .search_path = adb_->parent_path().string()});
        bridge_.emplace(*runner_, [](auto, auto, auto) { return std::nullopt; });
#endif
    }

    void TearDown() override {
        if (adb_) {
            std::string stop = adb_->string() + " kill-server >/dev/null 2>&1";
            (void)std::system(stop.c_str());
        }
    }

    std::string peer_args(std::string_view code) const {
        return "--code " + std::string(code) + " --guid " + std::string(kGuid) + " --key-out " +
               (home_ / "peer-key.txt").string() + " --timeout 20";
    }

    template <typename T>
    T run(asio::awaitable<T> task) {
        auto r = testing::run_task(runtime_, std::move(task));
        if (!r) throw std::runtime_error(r.error().what);
        return std::move(*r);
    }

    testing::TempDir home_;
    testing::TempDir exe_;
    Runtime runtime_{2};
    std::optional<fs::path> adb_;
    int server_port_ = 0;
    std::optional<AdbRunner> runner_;
    std::optional<DeviceBridge> bridge_;
};

TEST_F(RealAdbPairing, TheRightCodePairsAndThePhoneGetsOurKey) {
    Peer peer(peer_args("482913"));
    ASSERT_NE(peer.port(), 0) << peer.finish();
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    auto said = run(runner_->run_adb(std::nullopt, argv("pair", address, "482913"), 45));
    ASSERT_TRUE(said) << said.error();
    EXPECT_NE(
        said->find("Successfully paired to " + address + " [guid=" + std::string(kGuid) + "]"),
        std::string::npos)
        << *said;
    const PairAnswer answer = read_pair_output(*said);
    EXPECT_EQ(answer.kind, PairAnswer::Kind::Paired);
    EXPECT_EQ(answer.guid, std::optional<std::string>(kGuid));
    EXPECT_EQ(peer.finish(), "paired");
    // What the phone keeps is this computer's adb public key.
    const std::string key = testing::read_file(home_ / "peer-key.txt");
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(trim(key), trim(testing::read_file(home_ / ".android/adbkey.pub")));
}

TEST_F(RealAdbPairing, TheWizardPairsByCode) {
    Peer peer(peer_args("482913"));
    ASSERT_NE(peer.port(), 0) << peer.finish();
    auto r = run(bridge_->wireless_pair("127.0.0.1:" + std::to_string(peer.port()), " 482913 "));
    EXPECT_EQ(to_json(r).dump(), R"({"ok":true,"wirelessId":null,"error":null})");
    EXPECT_EQ(peer.finish(), "paired");
}

TEST_F(RealAdbPairing, AWrongCodeFailsOnBothSidesWithThePlainSentence) {
    Peer peer(peer_args("482913"));
    ASSERT_NE(peer.port(), 0) << peer.finish();
    auto r = run(bridge_->wireless_pair("127.0.0.1:" + std::to_string(peer.port()), "111111"));
    EXPECT_EQ(r.error, std::optional<std::string>(texts::kPairCodeOrAddressWrong));
    EXPECT_EQ(peer.finish(), "wrong-code") << "the client's peer information did not decrypt";
}

TEST_F(RealAdbPairing, APeerThatClosesEarlyFailsCleanly) {
    for (const char* when : {"accept", "tls", "spake2"}) {
        Peer peer(peer_args("482913") + " --close-after " + when);
        ASSERT_NE(peer.port(), 0) << peer.finish();
        auto r = run(bridge_->wireless_pair("127.0.0.1:" + std::to_string(peer.port()), "482913"));
        EXPECT_EQ(r.error, std::optional<std::string>(texts::kPairCodeOrAddressWrong)) << when;
        EXPECT_EQ(peer.finish(), "closed") << when;
    }
    // And an address where nothing listens at all.
    auto r = run(bridge_->wireless_pair("127.0.0.1:" + std::to_string(free_port()), "482913"));
    EXPECT_EQ(r.error, std::optional<std::string>(texts::kPairCodeOrAddressWrong));
}

}  // namespace
}  // namespace tavelle::adb
