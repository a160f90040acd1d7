// A remembered phone that was reset: the command the page asks before an editing visit tells who
// the phone is and whether it is still set up, and an edit of a phone that is not set up fails
// instead of reporting success. Through the command table of a real App, against the simulator.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <future>

#include "app/app.hpp"
#include "lib/core_texts.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using nlohmann::json;

class PhoneSetup : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance);
    std::unique_ptr<App> app;

    void SetUp() override {
        App::Options options;
        options.exe_dir = dir.path();
        options.clock = clock;
        options.threads = 2;
        app = std::make_unique<App>(std::move(options));
    }

    CommandResult call(std::string_view name, const json& args) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto future = promise->get_future();
        app->call(name, args, [promise](CommandResult r) { promise->set_value(std::move(r)); });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return std::unexpected(std::string("no answer"));
        }
        return future.get();
    }
};

TEST_F(PhoneSetup, TheRememberedSerialOnAPhoneThatWasReset) {
    struct Case {
        const char* what;
        bool installed;
        const char* owner;  // the device owner component, or null
        bool set_up;
    };
    const Case cases[] = {
        {"after a factory reset: no launcher, no device owner", false, nullptr, false},
        {"the launcher installed again by hand, not device owner", true, nullptr, false},
        {"another app is device owner", true, "com.other.mdm/.Admin", false},
        {"still set up", true, "com.quendar.launcher/.OdakDeviceAdmin", true},
    };
    const std::string serial = "R58M40ABCDE";
    // The old dpm of 8 to 11 has no list-owners: there the owner comes from dumpsys device_policy.
    for (int android : {8, 11, 14})
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("Android {}: {}", android, c.what));
        json device = {{"serial", serial},
                       {"android", android},
                       {"packages", json::array()},
                       {"props", {{"ro.product.model", "SM-A505F"}, {"ro.product.device", "a50"}}},
                       {"device_owner", {{"owner", c.owner ? json(c.owner) : json(nullptr)}}}};
        if (c.installed) device["packages"].push_back({{"package", "com.quendar.launcher"}, {"label", "Tavelle"}});
        testing::install_phone_sim(dir.path(), json{{"devices", {device}}}.dump());

        auto setup = call("get_phone_setup", {{"deviceId", serial}});
        ASSERT_TRUE(setup) << setup.error();
        // The same phone as before the reset: the identity does not change with it.
        EXPECT_EQ(setup->dump(), fmt::format(R"({{"identity":"{}|SM-A505F|a50","launcherInstalled":{},"deviceOwner":{}}})",
                                             serial, c.installed, c.set_up));

        auto saved = call("update_whitelist", {{"deviceId", serial},
                                               {"selectedPackages", {"com.whatsapp"}},
                                               {"customerName", "Ayşe"},
                                               {"serverDeviceNumber", "42"}});
        auto pushes = testing::sim_state(dir.path())["phones"][serial]["launcher"]["pushes"];
        if (c.set_up) {
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_EQ(pushes.size(), 1u) << pushes.dump();
        } else {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), texts::kPhoneNotSetUp);
            EXPECT_TRUE(pushes.empty() || pushes.is_null()) << pushes.dump();
        }
    }
}

TEST_F(PhoneSetup, APhoneThatDoesNotSayWhoItIsHasNoIdentity) {
    testing::install_phone_sim(
        dir.path(),
        json{{"devices", {{{"serial", "R1"}, {"props", {{"ro.serialno", ""}, {"ro.product.model", "X"}}}}}}}.dump());
    auto setup = call("get_phone_setup", {{"deviceId", "R1"}});
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ((*setup)["identity"], "");
    auto gone = call("get_phone_setup", {{"deviceId", "NOT-THERE"}});
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(gone->dump(), R"({"identity":"","launcherInstalled":false,"deviceOwner":false})");
}

}  // namespace
}  // namespace tavelle
