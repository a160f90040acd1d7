// A phone unplugged after any one of its commands. The operator ends that run (cancels it, or
// closes the wizard), plugs the phone back and runs the setup again to its end. No app may be
// lost: every app that was on the phone is there again, or is listed as missing with its whole
// backup still on the phone; and the person is told to sign in again to every app that went away
// with their account.
//
// Every cut point costs two runs against the simulator, so the cut points are spread over many
// small cases that ctest can run side by side.
//
// The same typical run also meets another program that restarts adb's server after any one of
// its commands: the new server knows no phone until a cable phone comes back by itself or a
// Wi-Fi phone is connected again. That run must heal by itself and end with every app back.

#include <cstdio>
#include <map>
#include <set>

#include "fixture.hpp"
#include "lib/core_texts.hpp"
#include "record/reader.hpp"
#include "typical_phone.hpp"

namespace tavelle::provision {
namespace {

using namespace typical;

// The cut points k = 1, 2, ... are cut in slices of this many (two whole setups each, a minute
// at most on a busy machine); the last slice goes on to the end of the run, however long it is.
constexpr std::size_t kCutsPerSlice = 1;
constexpr int kSlices = 64;

// Every cut point; every 7th in a sanitizer build, where each run is several times slower.
// TAVELLE_UNPLUG_STRIDE=N takes every N-th.
std::size_t cut_stride() {
    if (const char* given = std::getenv("TAVELLE_UNPLUG_STRIDE")) {
        if (auto n = std::strtoul(given, nullptr, 10); n > 0) return n;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 7;
#else
    return 1;
#endif
}

class UnplugTest : public RunFixture {
  protected:
    // The phone, with the given faults; then one `adb devices` of the test's own, which makes the
    // phone's state, and the APK sizes of its apps as they are before any run.
    void typical_phone(json faults, json top = json::object()) {
        const json packages = typical::packages();
        const json accounts = typical::accounts();
        top["faults"] = std::move(faults);
        phone(packages, accounts, json::object(), std::move(top));
        hand_removes_type = kHandRemovedType;

        ASSERT_EQ(adb("devices"), 0);
        before.clear();
        const json installed = phone_state()["installed"];
        for (const auto& [package, info] : installed.items()) {
            if (!info["system"].get<bool>()) before[package] = installed_sizes(package);
        }
        ASSERT_EQ(before.size(), kApps.size() + 1);  // and the launcher
    }
    std::map<std::string, Sizes> before;

    int adb(std::string_view args) {
        auto command =
            fmt::format("'{}' {} >/dev/null 2>&1", (dir / "platform-tools/adb").string(), args);
        return std::system(command.c_str());
    }
    bool unplugged() {
        auto state = testing::sim_state(dir.path());
        return state.is_object() && !state.value("unplugged", json::array()).empty();
    }

    std::filesystem::path on_phone_path(std::string_view path) {
        return dir.path() / "platform-tools/sim/phone" / std::string(path).substr(1);
    }
    Sizes backup_sizes(const std::string& package) {
        Sizes sizes;
        auto folder = on_phone_path(fmt::format("{}/{}", kBackupRoot, package));
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".apk") {
                sizes[entry.path().filename().string()] = entry.file_size();
            }
        }
        return sizes;
    }



    // The apps with an account that the wizard's first `count` commands uninstalled.
    std::set<std::string> removed_in_first(std::size_t count) {
        auto all = commands();
        all.erase(all.begin());  // the test's own `adb devices`
        all.resize(std::min(count, all.size()));
        std::set<std::string> removed;
        for (const auto& app : kApps) {
            for (const auto& c : all) {
                if (!app.account.empty() && c.find("uninstall") != std::string::npos &&
                    c.find(app.package) != std::string::npos) {
                    removed.insert(app.package);
                }
            }
        }
        return removed;
    }

    enum class Cut { Made, BeyondTheRun };
    // Cuts the phone after the wizard's k-th command, ends that run as the operator would, plugs
    // the phone back and runs the setup again; what went wrong goes to `faults`, each app lost
    // counts in `lost`.
    Cut cut_after(std::size_t k, std::vector<std::string>& faults, std::size_t& lost) {
        const bool close_wizard = k % 2 == 0;
        const std::string label = fmt::format("k={} ({})", k, close_wizard ? "closed" : "cancelled");
        restart();
        // The test's own `adb devices` is the first call, so the wizard's k-th is call k + 1.
        typical_phone(json::array(
            {{{"match", json::array()}, {"action", "unplug"}, {"serial", "R1"}, {"after", k}}}));
        start(kSelected);

        // The cut, then the run meets the missing phone (or had already ended).
        if (!settle([&] { return unplugged() || count_events("provisioning-done") > 0; }, 100s)) {
            faults.push_back(label + ": the first run stalled before the cut");
            return Cut::Made;
        }
        settle([&] { return commands().size() > k + 1 || count_events("provisioning-done") > 0; },
               30s);
        if (!unplugged()) return Cut::BeyondTheRun;
        auto removed = removed_in_first(k);
        std::vector<json> shown = done_payloads();

        if (close_wizard) {
            restart();
        } else {
            call("cancel_provisioning");
        }
        if (adb("--sim-plug R1") != 0) {
            faults.push_back(label + ": the phone could not be plugged back");
            return Cut::Made;
        }

        const auto done_before = count_events("provisioning-done");
        start(kSelected);
        if (!settle([&] { return count_events("provisioning-done") > done_before; }, 100s)) {
            faults.push_back(label + ": the second run did not finish");
            call("cancel_provisioning");
            return Cut::Made;
        }
        auto second = done_payloads().back();
        shown.push_back(second);

        const auto& missing = second["missingPackages"];
        const json installed = phone_state()["installed"];
        for (const auto& [package, sizes] : before) {
            if (installed.contains(package)) continue;
            bool listed = std::find(missing.begin(), missing.end(), package) != missing.end();
            auto kept = backup_sizes(package);
            if (listed && kept == sizes) continue;
            ++lost;
            faults.push_back(fmt::format("{}: {} lost (listed as missing: {}, {} of {} APK files "
                                         "kept whole)",
                                         label, package, listed,
                                         std::count_if(kept.begin(), kept.end(),
                                                       [&](const auto& file) {
                                                           auto it = sizes.find(file.first);
                                                           return it != sizes.end() &&
                                                                  it->second == file.second;
                                                       }),
                                         sizes.size()));
        }
        // The notes the operator saw: the first run's, had it ended, and the second run's.
        for (const auto& app : kApps) {
            if (!removed.contains(app.package)) continue;
            bool named = std::any_of(shown.begin(), shown.end(), [&](const json& done) {
                const auto& notes = done["restoreNotes"];
                return std::any_of(notes.begin(), notes.end(), [&](const json& note) {
                    const auto& names = note["accounts"];
                    return note["appName"] == app.package &&
                           std::find(names.begin(), names.end(), app.account) != names.end();
                });
            });
            if (!named) {
                faults.push_back(fmt::format("{}: no sign-in note for {} of {}", label, app.account,
                                             app.package));
            }
        }
        return Cut::Made;
    }
};

// The address the Wi-Fi case's phone is connected at (it stays on its cable too, which the run
// does not use).
constexpr std::string_view kWifiSerial = "192.168.1.42:5555";

class RestartTest : public UnplugTest {
  protected:
    // The typical phone, its server restarted after the wizard's k-th command (by an adb of
    // another version every third time); over Wi-Fi the test connects it first. The run must end
    // by itself, with every app back and no backup left.
    Cut restart_after(std::size_t k, bool wifi, std::vector<std::string>& faults,
                      std::size_t& lost) {
        const bool other_version = k % 3 == 0;
        const std::string label = fmt::format("k={} ({}{})", k, wifi ? "Wi-Fi" : "cable",
                                              other_version ? ", another adb" : "");
        restart();
        // The test's own calls come first: `adb devices`, and over Wi-Fi `adb connect`.
        const std::size_t own = wifi ? 2 : 1;
        json fault = {{"match", json::array()}, {"action", "server_restart"}, {"after", k - 1 + own}};
        if (other_version) fault["version"] = 40;
        json top = json::object();
        if (wifi) top["wireless"] = {{"connect", {{std::string(kWifiSerial), "R1"}}}};
        typical_phone(json::array({fault}), top);
        if (wifi && adb(fmt::format("connect {}", kWifiSerial)) != 0) {
            faults.push_back(label + ": could not connect");
            return Cut::Made;
        }
        start(kSelected, wifi ? std::string(kWifiSerial) : "R1");

        const bool ended = settle([&] { return count_events("provisioning-done") > 0 ||
                                                 count_events("connection-status {\"phase\":\"lost\"") > 0; },
                                  100s);
        auto fired = testing::sim_state(dir.path())["faults"]["0"].value("fired", 0);
        if (!ended) {
            faults.push_back(label + ": the run did not end");
            call("cancel_provisioning");
            return Cut::Made;
        }
        if (fired == 0) return Cut::BeyondTheRun;
        if (count_events("provisioning-done") == 0) {
            faults.push_back(label + ": the run stopped: " +
                             fmt::format("{}", fmt::join(seen({"connection-status"}), " | ")));
            return Cut::Made;
        }
        for (const auto& stray : seen({"device-owner-error", "reboot-status"})) {
            faults.push_back(label + ": the operator was asked: " + stray);
        }
        // What the run does after its result (the notes' folders go) is done once its task ends.
        if (!settle([&] { return !call("get_provisioning_state").value("underway", true); }, 30s)) {
            faults.push_back(label + ": the run went on after its result");
        }
        auto done = done_payloads().front();
        if (!done["missingPackages"].empty()) {
            faults.push_back(label + ": missing " + done["missingPackages"].dump());
        }
        for (const auto& [package, sizes] : before) {
            if (installed_sizes_if_any(package) == sizes) continue;
            ++lost;
            faults.push_back(fmt::format("{}: {} is not back whole", label, package));
        }
        std::error_code ec;
        auto root = on_phone_path(kBackupRoot);
        if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) {
            std::string left;
            for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
                left += " " + entry.path().filename().string();
            }
            faults.push_back(label + ": backups left on the phone:" + left);
        }
        return Cut::Made;
    }

    Sizes installed_sizes_if_any(const std::string& package) {
        if (!phone_state()["installed"].contains(package)) return {};
        return installed_sizes(package);
    }
};

std::string connection(std::string_view phase, std::string_view message) {
    return fmt::format("connection-status {}",
                       nlohmann::ordered_json({{"phase", phase}, {"message", message}}).dump());
}

TEST_F(RestartTest, APhoneThatDoesNotComeBackWithinAMinuteStopsTheRunAndLosesNothing) {
    // Unplugged after the wizard's 12th command (the clearance), and not plugged back in time.
    typical_phone(json::array(
        {{{"match", json::array()}, {"action", "unplug"}, {"serial", "R1"}, {"after", 13}}}));
    start(kSelected);
    ASSERT_TRUE(wait_event("connection-status {\"phase\":\"lost\""));
    ASSERT_TRUE(wait_until([&] { return !call("get_provisioning_state").value("underway", true); }));
    // First the renewal; then, after every look that does not find the phone, the whole seconds
    // left on the run's clock, counting down to the stop, and after the first seconds what to do.
    auto statuses = seen({"connection-status"});
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), connection("renewing", texts::kRenewingConnection));
    EXPECT_EQ(statuses.back(), connection("lost", texts::kConnectionLost));
    std::vector<std::int64_t> left;
    std::size_t renewing = 0;
    for (std::size_t i = 1; i + 1 < statuses.size(); ++i) {
        auto payload = json::parse(statuses[i].substr(statuses[i].find(' ') + 1));
        EXPECT_EQ(payload["phase"], "renewing") << statuses[i];
        left.push_back(payload["secondsLeft"].get<std::int64_t>());
        if (payload["message"] == texts::kRenewingConnection) {
            EXPECT_EQ(renewing++, i - 1) << "the renewal is said only before the phone is told away";
        } else {
            EXPECT_EQ(payload["message"], texts::kPhoneAwayCable) << statuses[i];
        }
    }
    EXPECT_GE(renewing, 3u);
    EXPECT_LE(renewing, 6u);
    EXPECT_GE(left.size(), 55u);
    EXPECT_LE(left.size(), 65u);
    EXPECT_LE(left.front(), 60);
    EXPECT_GE(left.front(), 58);
    EXPECT_GE(left.back(), 1);
    EXPECT_LE(left.back(), 2);
    EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend())) << "the count never goes up";
    EXPECT_EQ(seen({"provisioning-done", "device-owner-error"}), std::vector<std::string>{});
    // Its record says that the phone was lost, not that anyone cancelled the run.
    auto listing = record::list_records(dir / "runs");
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].outcome, "lost");
    // Looked for once a second for a minute of the run's clock.
    auto all = commands();
    auto looks = std::count(all.begin() + 14, all.end(), "devices -l");
    EXPECT_GE(looks, 55);
    EXPECT_LE(looks, 65);

    // Nothing lost: plugged back, a new run ends with every app back.
    ASSERT_EQ(adb("--sim-plug R1"), 0);
    start(kSelected);
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(done_payloads().back()["missingPackages"], json::array());
    for (const auto& [package, sizes] : before) EXPECT_EQ(installed_sizes(package), sizes) << package;
}

// The count the operator reads while the phone is away, by how the phone is connected: a cable
// phone plugged back in with 50 s left carries on to its end; a Wi-Fi phone that never comes
// back is told to check its network, and the run stops at 0.
TEST_F(RestartTest, AnAwayPhoneIsToldHowLongTheRunStillWaits) {
    struct Case {
        std::string name;
        bool wifi;
        bool plug_back;
    };
    for (const auto& c : {Case{"cable, plugged back", false, true},
                          Case{"Wi-Fi, never back", true, false}}) {
        SCOPED_TRACE(c.name);
        restart();
        const std::string serial = c.wifi ? std::string(kWifiSerial) : "R1";
        json top = json::object();
        if (c.wifi) top["wireless"] = {{"connect", {{serial, "R1"}}}};
        // Cut after the wizard's 12th command (the test's own calls come first).
        typical_phone(json::array({{{"match", json::array()}, {"action", "unplug"},
                                    {"serial", serial}, {"after", c.wifi ? 14 : 13}}}),
                      top);
        if (c.wifi) {
            ASSERT_EQ(adb(fmt::format("connect {}", serial)), 0);
        }
        start(kSelected, serial);
        const auto away = c.wifi ? texts::kPhoneAwayWifi : texts::kPhoneAwayCable;
        auto count_at = [&](std::int64_t seconds) {
            auto line = fmt::format(
                "connection-status {}",
                nlohmann::ordered_json(
                    {{"phase", "renewing"}, {"message", away}, {"secondsLeft", seconds}})
                    .dump());
            return count_events(line) > 0;
        };
        if (c.plug_back) {
            ASSERT_TRUE(settle([&] { return count_at(50); }, 100s)) << fmt::format(
                "{}", fmt::join(seen({"connection-status"}), "\n"));
            ASSERT_EQ(adb(fmt::format("--sim-plug {}", serial)), 0);
            ASSERT_TRUE(wait_event("provisioning-done"));
            auto statuses = seen({"connection-status"});
            EXPECT_EQ(statuses.back(), connection("renewed", ""));
            EXPECT_FALSE(count_at(0));
            EXPECT_EQ(done_payloads().back()["missingPackages"], json::array());
        } else {
            ASSERT_TRUE(wait_event("connection-status {\"phase\":\"lost\""));
            EXPECT_TRUE(count_at(1) || count_at(2));
            EXPECT_EQ(seen({"provisioning-done"}), std::vector<std::string>{});
        }
    }
}

TEST_F(RestartTest, AnotherAdbTakingTheServerIsSaidOnceWithTheAdbTheWizardUses) {
    // Another adb (server version 40) takes the server twice in one run.
    json twice = json::array();
    for (int after : {6, 30}) {
        twice.push_back({{"match", json::array()}, {"action", "server_restart"}, {"after", after},
                         {"version", 40}});
    }
    typical_phone(twice);
    start(kSelected);
    ASSERT_TRUE(wait_event("provisioning-done"));
    const auto adb_path = (dir / "platform-tools/adb").string();
    // Between a renewal and its end the seconds left are counted (the phone is back within a
    // look or two, never long enough to be told it is away).
    auto statuses = seen({"connection-status"});
    std::erase_if(statuses, [](const std::string& line) {
        if (line.find("\"secondsLeft\"") == std::string::npos) return false;
        EXPECT_NE(line.find(texts::kRenewingConnection), std::string::npos) << line;
        return true;
    });
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  connection("otherAdb", fmt::format(texts::kOtherAdb, adb_path)),
                  connection("renewing", texts::kRenewingConnection), connection("renewed", ""),
                  connection("renewing", texts::kRenewingConnection), connection("renewed", "")}));
    EXPECT_EQ(done_payloads().back()["missingPackages"], json::array());
}

TEST_F(UnplugTest, TheWholeRunUncut) {
    typical_phone(json::array());
    start(kSelected);
    ASSERT_TRUE(wait_event("provisioning-done"));
    EXPECT_EQ(
        seen({"provisioning-done"}),
        std::vector<std::string>{
            R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]},{"appName":"com.example.notes","accounts":["ayse@notes"]}],"missingPackages":[]})"});
    for (const auto& [package, sizes] : before) {
        EXPECT_EQ(installed_sizes(package), sizes) << package;
    }
    std::printf("[unplug] the whole run takes %zu phone commands\n", commands().size() - 1);
    std::fflush(stdout);
}

class UnplugCuts : public UnplugTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnplugCuts, APhoneUnpluggedAfterAnyCommandLosesNoApp) {
    const auto slice = static_cast<std::size_t>(GetParam());
    const bool last = GetParam() == kSlices - 1;
    const std::size_t first = slice * kCutsPerSlice + 1;
    const std::size_t stride = cut_stride();

    std::size_t cuts = 0;
    std::size_t lost = 0;
    std::vector<std::string> faults;
    std::size_t k = first;
    for (; last || k < first + kCutsPerSlice; ++k) {
        if ((k - 1) % stride != 0) continue;
        if (cut_after(k, faults, lost) == Cut::BeyondTheRun) break;
        ++cuts;
    }

    RecordProperty("cut_points", static_cast<int>(cuts));
    RecordProperty("apps_lost", static_cast<int>(lost));
    std::printf("[unplug] cuts after commands %zu..%zu: %zu cut points, %zu apps lost\n", first,
                k - 1, cuts, lost);
    std::fflush(stdout);
    std::string all;
    for (const auto& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(Slices, UnplugCuts, ::testing::Range(0, kSlices));
// The server restarted after the wizard's k-th command, for every k of the slice, over the cable
// and over Wi-Fi; in a sanitizer build a sample, as above.
class RestartCuts : public RestartTest, public ::testing::WithParamInterface<int> {};

TEST_P(RestartCuts, AServerRestartAfterAnyCommandHealsTheRunByItself) {
    const auto slice = static_cast<std::size_t>(GetParam());
    const bool last = GetParam() == kSlices - 1;
    const std::size_t first = slice * kCutsPerSlice + 1;
    const std::size_t stride = cut_stride();

    std::size_t points = 0;
    std::size_t lost = 0;
    std::vector<std::string> faults;
    for (bool wifi : {false, true}) {
        for (std::size_t k = first; last || k < first + kCutsPerSlice; ++k) {
            if ((k - 1) % stride != 0) continue;
            if (restart_after(k, wifi, faults, lost) == Cut::BeyondTheRun) break;
            ++points;
        }
    }

    RecordProperty("restart_points", static_cast<int>(points));
    RecordProperty("apps_lost", static_cast<int>(lost));
    std::printf("[restart] restarts after command %zu%s: %zu restart points, %zu apps lost\n",
                first, last ? " and on" : "", points, lost);
    std::fflush(stdout);
    std::string all;
    for (const auto& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(Slices, RestartCuts, ::testing::Range(0, kSlices));


}  // namespace
}  // namespace tavelle::provision
