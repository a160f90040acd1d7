// The start of a run, before its first change to the phone: who the phone is, its locks, and a
// cancel or a state check at any moment of it.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "fixture.hpp"
#include "lib/core_texts.hpp"
#include "record/format.hpp"
#include "record/reader.hpp"

namespace tavelle::provision {
namespace {

namespace fs = std::filesystem;

// Words of the phone commands that change something; every other command the run sends reads.
const std::vector<std::string_view> kChanging = {
    " install", "uninstall", " rm ", "pm clear", "pm disable", "pm enable", "dpm ", " reboot",
    "settings put", " push ", "am broadcast", "am start", "mkdir", " cp ", " mv ", "content call"};

// Whether an adb command started from `dir` still runs (a child of any thread of this program
// that is not only waiting to be collected).
bool adb_running(const fs::path& dir) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::istringstream children(testing::read_file(task.path() / "children"));
        for (std::string pid; children >> pid;) {
            auto proc = fs::path("/proc") / pid;
            std::error_code gone;
            if (!fs::exists(proc, gone)) continue;
            auto stat = testing::read_file(proc / "stat");
            auto state = stat.rfind(')');
            if (state == std::string::npos || stat.substr(state + 2, 1) == "Z") continue;
            if (testing::read_file(proc / "cmdline").find(dir.string()) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

class StartFixture : public RunFixture {
  protected:
    // The start's answer, kept for the test to look at later.
    std::future<CommandResult> start_async(std::string serial = "R1") {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto answer = promise->get_future();
        app->call("start_provisioning", start_args({}, std::move(serial)),
                  [promise](CommandResult r) { promise->set_value(std::move(r)); });
        return answer;
    }
    CommandResult start_answer(std::future<CommandResult>& answer) {
        if (answer.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the start did not answer";
            return std::unexpected(std::string("no answer"));
        }
        return answer.get();
    }
    bool underway() { return call("get_provisioning_state")["underway"] == true; }
    bool wait_commands(std::size_t count) {
        return wait_until([&] { return commands().size() >= count; }, 30s);
    }
    void expect_nothing_changed() {
        for (const auto& command : commands()) {
            for (auto word : kChanging) {
                EXPECT_EQ(command.find(word), std::string::npos) << command;
            }
        }
    }
    json identity_props(std::string serialno) {
        return {{"ro.serialno", std::move(serialno)},
                {"ro.product.model", "SM-A505F"},
                {"ro.product.device", "a50"},
                {"sys.boot_completed", "1"}};
    }
};

TEST_F(StartFixture, AFolderThatCannotHoldTheLocksRefusesTheStartAndAsksThePhoneNothing) {
    testing::TempDir place;
    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    const Case cases[] = {
        {"a link planted in its place",
         [&] {
             fs::create_directories(place / "real");
             fs::create_symlink(place / "real", place / "planted");
             return place / "planted";
         }},
        {"another user's folder, writable by its owner alone",
         [&] {
             fs::create_directories(place / "theirs");
             ::chmod((place / "theirs").c_str(), 0755);
             EXPECT_EQ(::chown((place / "theirs").c_str(), 65534, 65534), 0)
                 << "the tests run as root";
             return place / "theirs";
         }},
        {"a file in its place",
         [&] {
             testing::write_file(place / "file", "x");
             return place / "file";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lock_dir = c.make();
        restart();
        phone();
        auto answer = start_async();
        auto result = start_answer(answer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), fmt::format(texts::kLockUnusable, lock_dir.string()));
        EXPECT_EQ(commands(), std::vector<std::string>{});
        // The refusal is answered as the start's task ends; its slot is cleared just after.
        EXPECT_TRUE(wait_until([&] { return !underway(); }));
    }
    EXPECT_TRUE(fs::is_empty(place / "real"));
    EXPECT_TRUE(fs::is_empty(place / "theirs"));
    EXPECT_EQ(testing::read_file(place / "file"), "x");
}

TEST_F(StartFixture, APhoneThatDoesNotSayWhoItIsIsReadTwiceThenRefused) {
    struct Case {
        const char* name;
        json faults;
        bool starts;
    };
    const json closed = {{"match", {"shell", "getprop"}}, {"action", "fail"},
                         {"stderr", "error: closed\n"}};
    // A phone that is still starting: its first read fails, each property.
    json once = closed;
    once["times"] = 3;
    const Case cases[] = {
        {"no answer at all", json::array({closed}), false},
        {"only the first read", json::array({once}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto_continue = false;
        phone({}, {}, {}, {{"faults", c.faults}});
        auto answer = start_async();
        auto result = start_answer(answer);
        if (c.starts) {
            EXPECT_EQ(result, CommandResult(Json(nullptr)));
            call("cancel_provisioning");
            EXPECT_EQ(count_commands("-s R1 shell getprop ro.serialno"), 2u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), texts::kIdentityUnreadable);
            EXPECT_EQ(commands(), (std::vector<std::string>{
                                      "-s R1 shell getprop ro.serialno",
                                      "-s R1 shell getprop ro.product.model",
                                      "-s R1 shell getprop ro.product.device",
                                      "-s R1 shell getprop ro.serialno",
                                      "-s R1 shell getprop ro.product.model",
                                      "-s R1 shell getprop ro.product.device",
                                  }));
            EXPECT_FALSE(underway());
        }
        expect_nothing_changed();
    }
}

// What the start reads of the phone serves the locks, the record and the run alike: each property
// is asked once, over the cable and over Wi-Fi (where the run needs the phone's identity to tell
// it from another phone at its address), and the record names the phone by that one read.
TEST_F(StartFixture, AStartAsksThePhoneWhoItIsOnce) {
    struct Case {
        const char* name;
        std::string serial;
    };
    const Case cases[] = {{"over the cable", "R1"}, {"over Wi-Fi", "192.168.1.42:41111"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto_continue = false;
        phone({}, {}, {{"wlan_ip", "192.168.1.42"}, {"props", identity_props("R58M40ABCDE")}},
              {{"wireless", {{"connect", {{"192.168.1.42:41111", "R1"}}}}}});
        if (c.serial != "R1") {
            ASSERT_EQ(call("wireless_connect", {{"address", c.serial}})["ok"], true);
        }
        auto answer = start_async(c.serial);
        EXPECT_EQ(start_answer(answer), CommandResult(Json(nullptr)));
        // At the operator's pause the run has taken everything it needs of the phone's identity.
        ASSERT_TRUE(wait_event("account-scan-update ready"));
        for (const auto* property : {"ro.serialno", "ro.product.model", "ro.product.device"}) {
            EXPECT_EQ(count_commands(property), 1u) << property;
            EXPECT_EQ(count_commands(fmt::format("-s {} shell getprop {}", c.serial, property)), 1u)
                << property;
        }
        call("cancel_provisioning");
        ASSERT_TRUE(wait_until([&] { return !underway(); }, 30s));
        // The folder keeps the earlier case's record too.
        auto records = record::list_records(dir / record::kRunsFolder).records;
        auto recorded = std::find_if(records.begin(), records.end(),
                                     [&](const auto& r) { return r.serial == c.serial; });
        ASSERT_NE(recorded, records.end());
        EXPECT_EQ(recorded->identity, "R58M40ABCDE|SM-A505F|a50");
    }
}

// On a clock that only the test moves: every wait of the start stays where it is until the test
// cancels it.
class StartOnTestClock : public StartFixture {
  protected:
    StartOnTestClock() { clock = std::make_shared<ManualClock>(ManualClock::Mode::Manual); }
};

TEST_F(StartOnTestClock, ACancelAtAnyStepOfTheStartStopsTheRunBeforeItChangesAnything) {
    auto hang = [](json match, int after = 0) {
        return json{{"match", std::move(match)}, {"action", "hang"}, {"seconds", 20},
                    {"after", after}, {"times", 1}};
    };
    const json fail_first_read = {{"match", {"shell", "getprop"}}, {"action", "fail"},
                                  {"stderr", "error: closed\n"}, {"times", 3}};
    // The run's first phone command once it holds the locks: the phone check reads its users.
    const json listing = {"shell", "pm", "list", "users"};
    struct Case {
        const char* name;
        std::string serialno;
        json faults;
        // The cancel comes once this command has been sent `times` times (the pause before the
        // second read is the only wait on this clock that the test moves on).
        std::string sent;
        std::size_t times;
        bool past_pause;
        bool accepted;
        // The cancel waits until no adb runs any more.
        bool no_adb = false;
    };
    // The pause first: no command of an earlier case is still running then.
    const Case cases[] = {
        {"the pause before the second read", "R58M40ABCDE", json::array({fail_first_read}),
         "getprop ro.product.device", 1, false, false, true},
        {"the serial number read", "R58M40ABCDE",
         json::array({hang({"shell", "getprop", "ro.serialno"})}), "getprop ro.serialno", 1,
         false, false},
        {"the model read of a phone without a serial number", "",
         json::array({hang({"shell", "getprop", "ro.product.model"})}),
         "getprop ro.product.model", 1, false, false},
        {"the device read of a phone without a serial number", "",
         json::array({hang({"shell", "getprop", "ro.product.device"})}),
         "getprop ro.product.device", 1, false, false},
        {"the second read", "R58M40ABCDE",
         json::array({fail_first_read, hang({"shell", "getprop", "ro.serialno"}, 1)}),
         "getprop ro.serialno", 2, true, false},
        // Accepted: the cancel lands in the run's own first step, which only reads.
        {"the first step after the start was answered", "R58M40ABCDE",
         json::array({hang(listing)}), "pm list users", 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto_continue = false;
        phone({}, {}, {{"props", identity_props(c.serialno)}}, {{"faults", c.faults}});
        auto answer = start_async();
        EXPECT_TRUE(underway());
        ASSERT_TRUE(wait_until(
            [&] {
                if (count_commands(c.sent) >= c.times) return true;
                // Every adb command waits on this clock too, for its deadline (8 s from its
                // start): a clock moved on while a command runs ends that command as timed out.
                // So the clock moves only to the pause's end (2 s from its start), once the run
                // waits there; no command's deadline is ever that close.
                if (c.past_pause) {
                    if (auto due = clock->next_due_in(); due && *due <= 3s) clock->advance(*due);
                }
                return false;
            },
            30s));
        if (c.no_adb) { ASSERT_TRUE(wait_until([&] { return !adb_running(dir.path()); }, 30s)); }
        if (c.accepted) {
            ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
            EXPECT_EQ(answer.get(), CommandResult(Json(nullptr)));
        } else {
            EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
        }
        EXPECT_TRUE(underway());
        call("cancel_provisioning");
        if (!c.accepted) {
            auto result = start_answer(answer);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), texts::kCancelled);
        }
        ASSERT_TRUE(wait_until([&] { return !underway(); }, 30s));
        // The clock moves on: nothing the run would still have done happens.
        for (int i = 0; i < 30; ++i) clock->advance(1s);
        expect_nothing_changed();
        EXPECT_EQ(phone_state()["owner"], nullptr);
        EXPECT_EQ(count_events("account-scan-update"), 0u);
    }
}

TEST_F(StartOnTestClock, AStartThatReadsThePhoneForTwentySecondsIsUnderWayThroughout) {
    // Every property read hangs until its 8-second time-out.
    phone({}, {}, {},
          {{"faults", json::array({{{"match", {"shell", "getprop"}},
                                    {"action", "hang"},
                                    {"seconds", 30}}})}});
    auto answer = start_async();
    ASSERT_TRUE(wait_commands(1));
    for (int second = 0; second <= 20; ++second) {
        auto state = call("get_provisioning_state");
        EXPECT_EQ(state["underway"], true) << "at " << second << " s";
        EXPECT_EQ(state["running"], true) << "at " << second << " s";
        EXPECT_EQ(state["serial"], "R1");
        clock->advance(1s);
        // The serial number's read times out at 8 s, the model's at 16 s; the device's is
        // still waiting at 20 s.
        if (second + 1 == 8) { ASSERT_TRUE(wait_commands(2)); }
        if (second + 1 == 16) { ASSERT_TRUE(wait_commands(3)); }
    }
    EXPECT_EQ(commands(), (std::vector<std::string>{"-s R1 shell getprop ro.serialno",
                                                    "-s R1 shell getprop ro.product.model",
                                                    "-s R1 shell getprop ro.product.device"}));
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    call("cancel_provisioning");
    auto result = start_answer(answer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), texts::kCancelled);
    EXPECT_FALSE(underway());
    expect_nothing_changed();
}

}  // namespace
}  // namespace tavelle::provision
