// The start of a run with the shop's database set, through the command table of real Apps
// against the phone simulator: two wizard folders with different computer names are two
// computers, each with its own lock folder, so only the database can keep them off one phone.

#include <gtest/gtest.h>

#include <future>

#include "app/app.hpp"
#include "lib/core_texts.hpp"
#include "shopdb/pg_server.hpp"
#include "shopdb/store.hpp"
#include "support/test_support.hpp"

namespace tavelle::shopdb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A wizard folder with the simulator's phone at `serial` (the same phone whatever the serial:
// its serial number is R1) and a config.json naming the database and the computer.
struct Wizard {
    Wizard(const std::string& computer, const std::string& conninfo, const std::string& serial) {
        testing::write_file(dir / "config.json",
                            json{{"launcherToken", testing::kLauncherToken},
                                 {"database", conninfo},
                                 {"computerName", computer}}
                                .dump());
        json device = {{"serial", serial},
                       {"packages", json::array({{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}}})},
                       {"accounts", json::array()},
                       {"props",
                        {{"ro.serialno", "R1"},
                         {"ro.product.model", "SM-A505F"},
                         {"ro.product.device", "a50"},
                         {"sys.boot_completed", "1"}}}};
        testing::install_phone_sim(dir.path(), json{{"devices", json::array({device})}}.dump());
        App::Options options;
        options.exe_dir = dir.path();
        options.threads = 2;
        options.lock_dir = dir / "locks";
        options.multicast = [](auto, auto, auto) -> std::optional<std::string> { return std::nullopt; };
        app = std::make_unique<App>(std::move(options));
    }
    ~Wizard() {
        app->cancel_all();
        app.reset();
    }
    CommandResult start(const std::string& serial, std::optional<bool> anyway = std::nullopt) {
        json args = {{"deviceId", serial},          {"selectedPackages", json::array()},
                     {"customerName", "Ayşe"},      {"serverDeviceNumber", "42"},
                     {"keepRecents", false},        {"releaseNoticeDays", 3},
                     {"autoReleaseDays", 7},        {"uiMode", "normal"}};
        if (anyway) args["ignoreShopLock"] = *anyway;
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto answer = promise->get_future();
        app->call("start_provisioning", args, [promise](CommandResult r) { promise->set_value(std::move(r)); });
        if (answer.wait_for(60s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
        return answer.get();
    }
    void cancel() {
        std::promise<CommandResult> done;
        app->call("cancel_provisioning", nullptr, [&](CommandResult r) { done.set_value(std::move(r)); });
        (void)done.get_future().get();
        // The run's task ends at its next wait; the phone is let go with it.
        ASSERT_TRUE(testing::eventually([&] { return !app->state().provisioning_active.load(); }));
    }
    testing::TempDir dir;
    std::unique_ptr<App> app;
};

class ShopStart : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = new testing::PgServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->available()) GTEST_SKIP() << server->why();
    }
    static testing::PgServer* server;
};
testing::PgServer* ShopStart::server = nullptr;

TEST_F(ShopStart, ASecondComputersStartOnTheSamePhoneIsRefusedAndNamesTheFirst) {
    Wizard a("Masa 1", server->conninfo(), "R1");
    Wizard b("Masa 2", server->conninfo(), "R1");
    ASSERT_EQ(a.start("R1"), CommandResult(Json(nullptr)));
    auto refused = b.start("R1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format(texts::kShopPhoneBusy, "Masa 1"));
    a.cancel();
    // Free again once the first computer's run has ended.
    auto now = b.start("R1");
    EXPECT_TRUE(now) << (now ? "" : now.error());
    b.cancel();
}

TEST_F(ShopStart, TheDatabaseOutOfReachStopsAWifiPhoneUnlessTheOperatorGoesOnAnyway) {
    testing::TempDir nowhere;
    const auto dead = "host=" + nowhere.path().string() + " dbname=x user=x";
    {
        Wizard cable("Masa 1", dead, "R1");
        ::testing::internal::CaptureStderr();
        auto started = cable.start("R1");
        auto said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << (started ? "" : started.error());
        EXPECT_NE(said.find(texts::kShopUnreachableCable), std::string::npos) << said;
        cable.cancel();
    }
    Wizard wifi("Masa 1", dead, "192.168.1.42:5555");
    auto refused = wifi.start("192.168.1.42:5555");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), texts::kShopUnreachableWifi);
    auto anyway = wifi.start("192.168.1.42:5555", true);
    EXPECT_TRUE(anyway) << (anyway ? "" : anyway.error());
    wifi.cancel();
}

}  // namespace
}  // namespace tavelle::shopdb
