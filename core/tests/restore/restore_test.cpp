// The restore and the pick-up of an earlier run's backups against the phone simulator through the
// real runner. The apps are backed up and removed the way the clearance does it, so the install
// sessions work on real copies in the backup folder; waits run on the self-advancing clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "accounts/backup.hpp"
#include "lib/run_events.hpp"
#include "restore/restore.hpp"
#include "support/test_support.hpp"

namespace tavelle::restore {

// Failure messages show a note as the page would list it.
void PrintTo(const RestoreNote& note, std::ostream* out) {
    *out << note.app_name << ": " << ::testing::PrintToString(note.accounts);
}

namespace {

using nlohmann::json;

class RestoreTest : public ::testing::Test, protected testing::PhoneRig {
  protected:
    adb::DeviceBridge bridge{runner, [](auto, auto, auto) { return std::nullopt; }};
    Events events;
    accounts::CleanupState state;
    std::mutex mutex;
    std::vector<std::string> steps;  // restore-step payloads, in order

    void SetUp() override {
        ::testing::internal::CaptureStderr();
        events.listen([this](std::string_view name, const nlohmann::ordered_json& payload) {
            if (name != run_events::restore_step::kName) return;
            std::lock_guard lock(mutex);
            steps.push_back(payload.dump());
        });
    }
    void TearDown() override { (void)::testing::internal::GetCapturedStderr(); }

    // Phone "R1" with the launcher and `packages` installed, and the scenario's `more` fields.
    void phone(const std::vector<std::string>& packages, json more = json::object(),
               json faults = json::array()) {
        json list = json::array({{{"package", "com.quendar.launcher"}}});
        for (const auto& p : packages) list.push_back({{"package", p}});
        json device = {{"serial", "R1"}, {"packages", list}};
        for (auto& [k, v] : more.items()) device[k] = v;
        testing::install_phone_sim(dir.path(),
                                   json{{"devices", {device}}, {"faults", faults}}.dump());
    }

    template <typename T>
    T run(asio::awaitable<T> task) {
        auto r = testing::run_task(runtime, std::move(task), std::chrono::seconds(110));
        if (!r) throw std::runtime_error(r.error().what);
        if constexpr (!std::is_void_v<T>) return std::move(*r);
    }

    // What the clearance does to an app whose account needed it gone: a backup, the account
    // names beside it, the removal.
    void back_up_and_remove(const std::string& package, std::vector<std::string> names) {
        auto paths = run(accounts::backup_apk(runner, "R1", package));
        ASSERT_FALSE(paths.empty()) << package;
        ASSERT_TRUE(run(accounts::write_account_names(runner, "R1", package, names)));
        ASSERT_TRUE(run(runner.adb_shell("R1", "pm uninstall " + package, 30)).has_value());
        state.backups[package] = accounts::BackupEntry{paths, std::move(names)};
        state.backed_up_packages.insert(package);
    }

    RestoreResult restore() {
        return run(restore_backups(runner, bridge, events, "R1", state));
    }

    json phone_state() { return testing::sim_state(dir.path())["phones"]["R1"]; }
    bool installed(const std::string& package) {
        return phone_state()["installed"].contains(package);
    }
    bool folder_on_phone(const std::string& package) {
        return std::filesystem::exists(dir.path() / "platform-tools/sim/phone" /
                                       accounts::backup_folder(package).substr(1));
    }
    // The phone commands from the `from`-th on that contain `needle`.
    std::vector<std::string> commands_with(std::string_view needle, std::size_t from = 0) {
        auto all = testing::sim_commands(dir.path());
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].find(needle) != std::string::npos) out.push_back(all[i]);
        }
        return out;
    }
    // The install sessions' states, in the order they were created.
    std::vector<std::string> session_states() {
        std::map<long long, std::string> by_id;
        const auto sessions = phone_state()["sessions"];
        for (const auto& [id, session] : sessions.items()) {
            by_id[std::stoll(id)] = session["state"];
        }
        std::vector<std::string> out;
        for (auto& [id, s] : by_id) out.push_back(s);
        return out;
    }
};

TEST_F(RestoreTest, AFailedWriteAbandonsItsSessionAndKeepsTheBackup) {
    phone({"com.a"});
    back_up_and_remove("com.a", {"ayse@example.com"});
    // A copy that is gone makes every attempt's install-write fail after the base was written.
    auto entry = state.backups["com.a"];
    entry.apk_paths.push_back(accounts::backup_folder("com.a") + "/split_config.gone.apk");
    state.backups["com.a"] = entry;

    auto result = restore();
    EXPECT_EQ(result.unconfirmed, std::vector<std::string>{"com.a"});
    EXPECT_TRUE(result.notes.empty());
    EXPECT_FALSE(installed("com.a"));
    EXPECT_TRUE(folder_on_phone("com.a"));
    // Every session of the six attempts was given up, none left open, none committed.
    EXPECT_EQ(session_states(), std::vector<std::string>(kAttemptsPerApp, "abandoned"));
    EXPECT_EQ(commands_with("install-commit").size(), 0u);
    EXPECT_EQ(commands_with("pm install-abandon").size(), static_cast<std::size_t>(kAttemptsPerApp));
}

TEST_F(RestoreTest, APhoneGoneBeforeTheCommitCommitsNothingAndTheAppIsTriedAgain) {
    // The third listing is the presence check before the commit of the first attempt (one check
    // before the session, one before the only file): from there the phone is away for longer
    // than that check waits, then comes back.
    json vanish = {{"match", {"devices"}}, {"after", 2}, {"action", "vanish"},
                   {"serial", "R1"}, {"calls", 110}};
    phone({"com.a"}, json::object(), json::array({vanish}));
    back_up_and_remove("com.a", {"ayse@example.com"});

    auto result = restore();
    EXPECT_TRUE(result.unconfirmed.empty());
    EXPECT_EQ(result.notes, (std::vector<RestoreNote>{{"com.a", {"ayse@example.com"}}}));
    EXPECT_TRUE(installed("com.a"));
    // The first session was written but never committed; the second one installed the app.
    EXPECT_EQ(session_states(), (std::vector<std::string>{"open", "committed"}));
    EXPECT_EQ(commands_with("pm install-commit").size(), 1u);
}

TEST_F(RestoreTest, OfTwoAppsOneFailsItsCountsRowAndNotes) {
    phone({"com.a", "com.b"},
          {{"commit_failures",
            {{"com.b", std::vector<std::string>(kAttemptsPerApp, "INSTALL_FAILED_INTERNAL_ERROR")}}}});
    back_up_and_remove("com.a", {"ayse@example.com"});
    back_up_and_remove("com.b", {"ayse.b@example.com"});

    auto result = restore();
    EXPECT_EQ(result.notes, (std::vector<RestoreNote>{{"com.a", {"ayse@example.com"}}}));
    EXPECT_EQ(result.unconfirmed, std::vector<std::string>{"com.b"});
    EXPECT_TRUE(installed("com.a"));
    EXPECT_FALSE(installed("com.b"));
    EXPECT_TRUE(folder_on_phone("com.b"));
    EXPECT_EQ(commands_with("pm install-commit").size(), 1u + kAttemptsPerApp);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         R"({"index":0,"status":"running"})",
                         R"({"index":0,"status":"done"})",
                         R"({"index":1,"status":"running"})",
                         R"({"index":1,"status":"running","done":0,"total":2})",
                         R"({"index":1,"status":"running","done":1,"total":2})",
                         R"({"index":1,"status":"running","done":2,"total":2})",
                         R"({"index":1,"status":"error"})",
                         R"({"index":2,"status":"done"})",
                         R"({"index":3,"status":"done"})",
                     }));
}

TEST_F(RestoreTest, ThePickUpTakesOnlyFoldersOfAppsThatAreGoneAndOnlyFromAReadableList) {
    struct Case {
        const char* name;
        json faults;
        std::vector<std::string> picked;
    };
    const json list = {"shell", "pm", "list", "packages"};
    const Case cases[] = {
        {"readable list", json::array(), {"com.gone"}},
        {"list fails",
         json::array({{{"match", list}, {"action", "fail"}, {"stderr", "error: closed\n"}}}),
         {}},
        {"list answers an error",
         json::array({{{"match", list},
                       {"action", "output"},
                       {"stdout", "cmd: Can't find service: package\n"}}}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        phone({"com.kept", "com.gone"}, json::object(), c.faults);
        back_up_and_remove("com.gone", {"ayse@example.com"});
        // A folder left beside an app that is installed, as a safety-net copy of an earlier run.
        ASSERT_FALSE(run(accounts::backup_apk(runner, "R1", "com.kept")).empty());
        state = {};
        const auto mark = testing::sim_commands(dir.path()).size();

        EXPECT_EQ(run(pick_up_earlier_backups(runner, "R1", state)), c.picked);
        EXPECT_FALSE(state.backups.contains("com.kept"));
        EXPECT_FALSE(state.backed_up_packages.contains("com.kept"));
        EXPECT_EQ(state.backups.contains("com.gone"), !c.picked.empty());
        if (!c.picked.empty()) {
            EXPECT_EQ(state.backups["com.gone"].accounts, std::vector<std::string>{"ayse@example.com"});
        }
        // Nothing was removed or installed by the pick-up.
        EXPECT_TRUE(folder_on_phone("com.kept"));
        EXPECT_TRUE(folder_on_phone("com.gone"));
        EXPECT_TRUE(commands_with("rm ", mark).empty());
        EXPECT_TRUE(commands_with("install", mark).empty());
    }
}

TEST_F(RestoreTest, AtTheEndOnlyFoldersOfAppsTheListShowsGoAndTheOthersAreMissing) {
    // Four folders this run knows of: an app that is back, one that is gone, one the restore gave
    // up on (installed or not, it is not looked at again), and a note's folder of an app that is
    // back. The package list is read up to three times; one that never reads confirms nothing.
    struct Case {
        const char* name;
        json faults;
        std::vector<std::string> missing;
        std::vector<std::string> kept;
    };
    const json list = {"shell", "pm", "list", "packages"};
    const auto fail_list = [&](json action) {
        action["match"] = list;
        return json::array({action});
    };
    const Case cases[] = {
        {"readable list", json::array(), {"com.tried", "com.gone"}, {"com.tried", "com.gone"}},
        {"list fails every time",
         fail_list({{"action", "fail"}, {"stderr", "error: closed\n"}}),
         {"com.tried", "com.back", "com.gone", "com.noted"},
         {"com.tried", "com.back", "com.gone", "com.noted"}},
        {"list answers an error every time",
         fail_list({{"action", "output"}, {"stdout", "cmd: Can't find service: package\n"}}),
         {"com.tried", "com.back", "com.gone", "com.noted"},
         {"com.tried", "com.back", "com.gone", "com.noted"}},
        {"list answers on its third read",
         fail_list({{"action", "fail"}, {"stderr", "error: closed\n"}, {"times", 2}}),
         {"com.tried", "com.gone"},
         {"com.tried", "com.gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        // The setup of the folders reads no package list, so the faults meet only the check.
        phone({"com.back", "com.gone", "com.tried", "com.noted"}, json::object(), c.faults);
        for (const char* package : {"com.back", "com.gone", "com.tried", "com.noted"}) {
            ASSERT_FALSE(run(accounts::backup_apk(runner, "R1", package)).empty());
        }
        ASSERT_TRUE(run(runner.adb_shell("R1", "pm uninstall com.gone", 30)).has_value());
        state.backed_up_packages = {"com.back", "com.gone", "com.tried"};
        state.notes_on_phone["com.noted"] = {"ayse@example.com"};

        EXPECT_EQ(run(confirm_apps_back(runner, "R1", state, {"com.tried"})), c.missing);
        run(remove_confirmed_backups(runner, "R1", state));
        std::vector<std::string> kept;
        for (const char* package : {"com.tried", "com.back", "com.gone", "com.noted"}) {
            if (folder_on_phone(package)) kept.push_back(package);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "platform-tools/sim/phone/data/local/tmp/tavelle_backup"));
    }
}

}  // namespace
}  // namespace tavelle::restore
