// The device-owner setup's waits on the test clock: each ends as soon as the phone shows what it
// waits for (the owner read naming the launcher, the launcher's export holding the pushed list,
// a new record of the launcher in front after its restart), or at the fixed wait it replaces,
// and the run then does what it always did next. The record notes each with what ended it.

#include <map>

#include "fixture.hpp"
#include "lib/run_log.hpp"

namespace tavelle::provision {
namespace {

// The waits of one run, by name, as the record notes them.
class WaitsTest : public RunFixture {
  protected:
    std::mutex waits_mutex;
    std::multimap<std::string, nlohmann::ordered_json> waits;
    Events::ListenerId listener = run_log::facts().listen([this](std::string_view kind,
                                                             const auto& fields) {
        if (kind != "waited") return;
        std::lock_guard lock(waits_mutex);
        waits.emplace(fields.value("wait", ""), fields);
    });
    ~WaitsTest() override { run_log::facts().unlisten(listener); }

    // "MS condition" or "MS bound" of each wait of that name, in order.
    std::vector<std::string> noted(const std::string& name) {
        std::lock_guard lock(waits_mutex);
        std::vector<std::string> out;
        auto [from, to] = waits.equal_range(name);
        for (auto it = from; it != to; ++it) {
            out.push_back(std::to_string(it->second.value("ms", -1)) + " " +
                          it->second.value("endedBy", ""));
        }
        return out;
    }

    // The commands of the device-owner setup that act on the phone, in order, from the first
    // activation on (reads left out).
    std::vector<std::string> acts() {
        std::vector<std::string> out;
        for (const auto& command : commands()) {
            if (out.empty() && command.find("dpm set-device-owner") == std::string::npos) continue;
            for (const char* act : {"dpm set-device-owner", "PUSH_CONFIG", "am force-stop",
                                    "am start -n com.quendar.launcher/.MainActivity"}) {
                if (command.find(act) != std::string::npos) {
                    out.push_back(command.find("PUSH_CONFIG") != std::string::npos ? "push" : act);
                    break;
                }
            }
        }
        return out;
    }

    void run_with(const json& conditions) {
        restart();
        {
            std::lock_guard lock(waits_mutex);
            waits.clear();
        }
        phone(json::array(), json::array(), {{"conditions", conditions}});
        start({"com.android.settings"});
        ASSERT_TRUE(wait_event("provisioning-done", 1, 200s));
    }
};

TEST_F(WaitsTest, TheActivationGoesOnOnceTheOwnersReadNamesTheLauncher) {
    struct Case {
        const char* name;
        json owner;
        std::vector<std::string> after_attempt;
        std::size_t attempts;
    };
    const Case cases[] = {
        // The activation's own read names it: no wait.
        {"at once", json::object(), {}, 1},
        // Its own read does not, the wait's first read (250 ms on) does: no second attempt.
        {"early", {{"after_reads", 1}}, {"250 condition"}, 1},
        // Eleven reads of the wait do not either: the second attempt at 3 s, as always, and its
        // read names it.
        {"only at the bound", {{"after_reads", 12}}, {"3000 bound"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_with({{"owner", c.owner}});
        EXPECT_EQ(noted("ownerAfterAttempt"), c.after_attempt);
        EXPECT_EQ(noted("ownerSettled"), std::vector<std::string>{"0 condition"});
        std::vector<std::string> expected(c.attempts, "dpm set-device-owner");
        // The push stops the launcher first, as it always did.
        for (const char* next : {"am force-stop", "push", "am force-stop",
                                 "am start -n com.quendar.launcher/.MainActivity"}) {
            expected.push_back(next);
        }
        EXPECT_EQ(acts(), expected);
        EXPECT_EQ(phone_state()["owner"], "com.quendar.launcher/.OdakDeviceAdmin");
    }
}

TEST_F(WaitsTest, TheRestartWaitsForTheStoredListAndForTheLauncherInFront) {
    struct Case {
        const char* name;
        json conditions;
        std::string stored;
        std::string resumed;
    };
    const Case cases[] = {
        {"at once", json::object(), "0 condition", "0 condition"},
        // The export is asked for again once a second while it holds the list from before.
        {"early", {{"config", {{"after_reads", 2}}}, {"resumed", {{"after_reads", 3}}}},
         "2000 condition", "750 condition"},
        // Seven exports in 7 s and sixteen reads in 4 s see nothing: the bounds.
        {"only at the bound", {{"config", {{"after_reads", 7}}}, {"resumed", {{"after_reads", 16}}}},
         "7000 bound", "4000 bound"},
        {"never", {{"config", {{"never", true}}}, {"resumed", {{"never", true}}}}, "7000 bound",
         "4000 bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_with(c.conditions);
        EXPECT_EQ(noted("configStored"), std::vector<std::string>{c.stored});
        // The phone's own home is in front at once after the stop.
        EXPECT_EQ(noted("launcherStopped"), std::vector<std::string>{"0 condition"});
        EXPECT_EQ(noted("launcherResumed"), std::vector<std::string>{c.resumed});
        EXPECT_EQ(acts(), (std::vector<std::string>{
                              "dpm set-device-owner", "am force-stop", "push", "am force-stop",
                              "am start -n com.quendar.launcher/.MainActivity"}));
    }
}

}  // namespace
}  // namespace tavelle::provision
