#pragma once
// Whole provisioning runs through the command table of a real App, against the phone simulator,
// on a clock that skips ahead whenever no adb process is running. An operator thread answers the
// run's waits the way the page would: "Devam Et" at every pause (unless told not to) and the
// scripted retry choices. The multicast half of the network lookup is scripted: no datagram leaves
// the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace tavelle::provision {

// The phone's backup folder, as the tests look for it.
inline constexpr std::string_view kBackupRoot = "/data/local/tmp/tavelle_backup";

using nlohmann::json;
using namespace std::chrono_literals;

// The launcher's admin, the device owner a setup makes.
inline constexpr std::string_view kLauncherAdmin = "com.quendar.launcher/.OdakDeviceAdmin";

// The reboot-status events from the countdown to the wait for the boot, as the page sees them.
inline const std::vector<std::string> kRebootCountdown = {
    R"(reboot-status {"phase":"counting","secondsLeft":5})",
    R"(reboot-status {"phase":"counting","secondsLeft":4})",
    R"(reboot-status {"phase":"counting","secondsLeft":3})",
    R"(reboot-status {"phase":"counting","secondsLeft":2})",
    R"(reboot-status {"phase":"counting","secondsLeft":1})",
    R"(reboot-status {"phase":"rebooting","secondsLeft":null})",
    R"(reboot-status {"phase":"waitingBoot","secondsLeft":null})",
};

class RunFixture : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance);
    std::atomic<int> lookups{0};
    // The phone locks' folder; the test program's own when empty.
    std::filesystem::path lock_dir;
    std::unique_ptr<App> app;

    std::mutex mutex;
    std::condition_variable changed;
    // "event-name payload" for every event but account-scan-update, which is "account-scan-update
    // PHASE" (its texts belong to the clearance's own tests).
    std::vector<std::string> events;
    // Every provisioning-done payload whole (the lines leave out what shown() drops).
    std::vector<nlohmann::ordered_json> results;
    // The serial of every reboot-status, in order.
    std::vector<std::string> serials;

    // Operator behaviour.
    std::atomic<bool> auto_continue{true};
    // Accounts of this type the operator removes by hand, then presses "Şimdi kontrol et", each
    // time the accounts screen asks for it (null: none).
    std::atomic<const char*> hand_removes_type{nullptr};
    std::deque<std::string> retry_answers;  // under `mutex`
    std::atomic<bool> stop_operator{false};
    std::thread operator_thread;
    // The next SetUp's wizard runs on the real monotonic clock (for a run timed as an operator
    // would time it), not on the test clock.
    bool real_clock = false;

    void SetUp() override {
        ::testing::internal::CaptureStderr();
        App::Options options;
        options.exe_dir = dir.path();
        if (!real_clock) options.clock = clock;
        options.threads = 2;
        options.lock_dir = lock_dir;
        options.multicast = [this](auto, auto, auto) -> std::optional<std::string> {
            ++lookups;
            return std::nullopt;
        };
        app = std::make_unique<App>(std::move(options));
        app->events().listen([this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::string line(name);
            if (name == "account-scan-update") {
                line += " " + payload.at("phase").get<std::string>();
            } else if (name == "reboot-status") {
                // The serial each status carries is recorded apart (serials), so that the
                // phases read the same whatever the phone.
                auto phase = payload;
                if (auto it = phase.find("serial"); it != phase.end()) {
                    std::lock_guard lock(mutex);
                    serials.push_back(it->get<std::string>());
                    phase.erase("serial");
                }
                line += " " + phase.dump();
            } else {
                if (name == "provisioning-done") {
                    std::lock_guard lock(mutex);
                    results.push_back(payload);
                }
                line += " " + shown(name, payload);
            }
            {
                std::lock_guard lock(mutex);
                events.push_back(std::move(line));
            }
            changed.notify_all();
        });
        operator_thread = std::thread([this] { operate(); });
    }

    // A result read back locked down, and a refusal that leaves a retry, read as they did before
    // the phone was read back: the tests of the readback see the rest (lockdown_test.cpp). The
    // result's apps cleared and accounts removed by hand are looked at in `results`
    // (ResultNamesWhatWasClearedAndWhatToSignInToAgain).
    // Anything else stays in the line, where it shows.
    static std::string shown(std::string_view name, nlohmann::ordered_json payload) {
        if (name == "provisioning-done") {
            if (auto it = payload.find("lockdown");
                it != payload.end() &&
                it->dump() == R"({"complete":true,"missing":[],"advice":[]})") {
                payload.erase("lockdown");
            }
            payload.erase("clearedApps");
            payload.erase("signInAgain");
        }
        if (name == "device-owner-error") {
            if (auto it = payload.find("canRetry"); it != payload.end() && *it == true) {
                payload.erase("canRetry");
            }
        }
        return payload.dump();
    }

    void TearDown() override {
        stop_operator = true;
        operator_thread.join();
        app->cancel_all();
        app.reset();
        stderr_text += ::testing::internal::GetCapturedStderr();
    }

    // A fresh App and operator for the next case of a table, with no events seen yet.
    void restart() {
        TearDown();
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        stop_operator = false;
        stderr_text.clear();
        SetUp();
    }

    std::string stderr_text;
    std::string diagnostics() {
        stderr_text += ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return stderr_text;
    }

    void operate() {
        std::size_t manual_seen = 0;
        while (!stop_operator) {
            if (auto_continue && !app->state().accounts_cleared.empty()) {
                call("resume_provisioning_after_accounts");
            }
            if (const char* type = hand_removes_type) {
                auto asked = count_events("account-scan-update waitingManual");
                if (asked > manual_seen) {
                    manual_seen = asked;
                    remove_accounts_by_hand(type);
                    call("recheck_accounts_now");
                }
            }
            if (!app->state().device_owner_retry.empty()) {
                std::string answer;
                {
                    std::lock_guard lock(mutex);
                    if (!retry_answers.empty()) {
                        answer = retry_answers.front();
                        retry_answers.pop_front();
                    }
                }
                if (!answer.empty()) call(answer);
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    json call(std::string_view name, const json& args = json::object()) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto future = promise->get_future();
        app->call(name, args, [promise](CommandResult r) { promise->set_value(std::move(r)); });
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return json();
        }
        auto r = future.get();
        if (!r) {
            ADD_FAILURE() << name << " rejected: " << r.error();
            return json();
        }
        return json::parse(r->dump());
    }

    // USB phone "R1" with the launcher installed, the given packages and accounts, and more fields.
    void phone(json packages = json::array(), json accounts = json::array(),
               json more = json::object(), json top = json::object()) {
        packages.push_back({{"package", "com.quendar.launcher"}, {"label", "Tavelle"}});
        json device = {{"serial", "R1"}, {"packages", packages}, {"accounts", accounts},
                       {"props",
                        {{"ro.product.model", "SM-A505F"},
                         {"ro.product.device", "a50"},
                         {"sys.boot_completed", "1"}}}};
        for (auto& [k, v] : more.items()) device[k] = v;
        json scenario = top;
        scenario["devices"] = json::array({device});
        testing::install_phone_sim(dir.path(), scenario.dump());
    }

    json start_args(std::vector<std::string> selected, std::string serial = "R1") {
        return {{"deviceId", serial},
                {"selectedPackages", selected},
                {"customerName", "Ayşe Yılmaz"},
                {"serverDeviceNumber", "42"},
                {"keepRecents", false},
                {"releaseNoticeDays", 3},
                {"autoReleaseDays", 7},
                {"uiMode", "simple"}};
    }
    void start(std::vector<std::string> selected, std::string serial = "R1") {
        EXPECT_EQ(call("start_provisioning", start_args(std::move(selected), std::move(serial))),
                  json(nullptr));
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

    // The payloads of the provisioning-done events seen so far.
    std::vector<json> done_payloads() {
        std::vector<json> out;
        for (const auto& line : seen({"provisioning-done"})) {
            out.push_back(json::parse(line.substr(line.find(' ') + 1)));
        }
        return out;
    }

    // The APK files of an installed app on the simulated phone: file name -> bytes.
    std::map<std::string, std::uintmax_t> installed_sizes(const std::string& package) {
        std::map<std::string, std::uintmax_t> sizes;
        const json files = phone_state()["installed"][package]["files"];
        for (const auto& file : files) {
            auto path = dir.path() / "platform-tools/sim/phone" / file.get<std::string>().substr(1);
            sizes[path.filename().string()] = std::filesystem::file_size(path);
        }
        return sizes;
    }

    // Waits (real time, bounded) until an event line starting with `prefix` has been seen
    // `count` times in all.
    bool wait_event(std::string_view prefix, std::size_t count = 1,
                    std::chrono::seconds limit = 100s) {
        std::unique_lock lock(mutex);
        bool ok = changed.wait_for(lock, limit, [&] { return count_locked(prefix) >= count; });
        if (!ok) {
            std::string all;
            for (const auto& e : events) all += "\n  " + e;
            ADD_FAILURE() << "no " << count << "× " << prefix << "; events:" << all;
        }
        return ok;
    }
    // Waits until `pred` holds, polling (real time, bounded).
    bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit = 100s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "condition not reached";
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::size_t count_locked(std::string_view prefix) const {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const auto& e) { return e.starts_with(prefix); }));
    }
    std::size_t count_events(std::string_view prefix) {
        std::lock_guard lock(mutex);
        return count_locked(prefix);
    }
    // The events whose line starts with one of `prefixes`, in order.
    std::vector<std::string> seen(std::initializer_list<std::string_view> prefixes) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events) {
            for (auto p : prefixes) {
                if (e.starts_with(p)) {
                    out.push_back(e);
                    break;
                }
            }
        }
        return out;
    }

    // The operator removes every account on the phone by hand, or those of one type (under the
    // simulator's own lock, the state replaced whole as the simulator replaces it: the test thread
    // may read it at the same moment, and half a file fails that read).
    void remove_accounts_by_hand(std::string_view type = "") {
        auto home = dir / "platform-tools/sim";
        auto command = fmt::format(
            "flock '{0}/.lock' python3 -c 'import json,os,sys; p=sys.argv[1]; s=json.load(open(p)); "
            "a=s[\"phones\"][\"R1\"][\"accounts\"]; "
            "a[:]=[x for x in a if sys.argv[2] and x[\"type\"]!=sys.argv[2]]; "
            "t=p+\".tmp\"; f=open(t, \"w\"); json.dump(s, f); f.close(); os.replace(t, p)' "
            "'{0}/state.json' '{1}'",
            home.string(), type);
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Changes the simulated phone "R1" by Python code on `phone` (its state), under the
    // simulator's own lock. The code holds no single quote.
    void change_phone(std::string_view code) {
        auto home = dir / "platform-tools/sim";
        auto command = fmt::format(
            "flock '{0}/.lock' python3 -c 'import json,sys; p=sys.argv[1]; s=json.load(open(p)); "
            "phone=s[\"phones\"][\"R1\"]; exec(sys.argv[2]); json.dump(s, open(p, \"w\"))' "
            "'{0}/state.json' '{1}'",
            home.string(), code);
        ASSERT_EQ(std::system(command.c_str()), 0) << code;
    }
    // One adb call of the test's own (not the wizard's), as another program on the computer.
    int adb_call(std::string_view args) {
        auto command =
            fmt::format("'{}' {} >/dev/null 2>&1", (dir / "platform-tools/adb").string(), args);
        return std::system(command.c_str());
    }
    // The run's task has ended, everything after its last event included.
    bool run_ended() {
        return app->state().provisioning_task.holds(
            [](const TaskHandle& task) { return task.finished(); });
    }

    std::vector<std::string> commands() { return testing::sim_commands(dir.path()); }
    std::size_t count_commands(std::string_view needle) {
        auto all = commands();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& c) {
            return c.find(needle) != std::string::npos;
        }));
    }
    json phone_state(std::string serial = "R1") {
        return testing::sim_state(dir.path())["phones"][serial];
    }
    // A file or folder on the simulated phone.
    bool on_phone(std::string_view path) {
        return std::filesystem::exists(dir.path() / "platform-tools/sim/phone" /
                                       std::string(path).substr(1));
    }

    // After a whole setup of the phone `serial` (the simulator's "R1") of Android `android`: the
    // launcher was made the device owner once, its owner read as that release allows (`dpm
    // list-owners` from 12, `dumpsys device_policy` only where list-owners is unknown), and an
    // editing visit finds the phone set up, reads the allowed apps back (`kept`, as listed) and
    // sends a change without a second activation.
    void expect_owner_once_and_editable(const std::string& serial, int android, const json& kept) {
        EXPECT_EQ(phone_state()["owner"], kLauncherAdmin);
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
        // Each read of the owner asks list-owners; only where it is unknown is the dump read.
        const auto list_owners = count_commands("shell dpm list-owners");
        EXPECT_GE(list_owners, 1u);
        EXPECT_EQ(count_commands("shell dumpsys device_policy"), android <= 11 ? list_owners : 0u);

        auto setup = call("get_phone_setup", {{"deviceId", serial}});
        EXPECT_EQ(setup["launcherInstalled"], true) << setup;
        EXPECT_EQ(setup["deviceOwner"], true) << setup;
        EXPECT_EQ(call("get_current_whitelist", {{"deviceId", serial}}), kept);
        json changed = kept;
        changed.push_back("org.new");
        EXPECT_EQ(call("update_whitelist", {{"deviceId", serial},
                                            {"selectedPackages", changed},
                                            {"customerName", "Ayşe Yılmaz"},
                                            {"serverDeviceNumber", "42"}}),
                  json(nullptr));
        std::string allowed;
        for (const auto& package : changed) {
            allowed += (allowed.empty() ? "" : ",") + package.get<std::string>();
        }
        EXPECT_EQ(phone_state()["launcher"]["config"]["allowed_packages"], allowed);
        EXPECT_EQ(count_commands("shell dpm set-device-owner"), 1u);
    }

    static std::vector<std::string> owner_steps() {
        std::vector<std::string> steps;
        for (int i = 0; i < 5; ++i) {
            steps.push_back(fmt::format(R"(device-owner-step {{"index":{},"status":"running"}})", i));
            steps.push_back(fmt::format(R"(device-owner-step {{"index":{},"status":"done"}})", i));
        }
        return steps;
    }
};

}  // namespace tavelle::provision
