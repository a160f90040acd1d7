// A phone unplugged after any one of its commands. The operator ends that run (cancels it, or
// closes the wizard), plugs the phone back and runs the setup again to its end. No app may be
// lost: every app that was on the phone is there again, or is listed as missing with its whole
// backup still on the phone; and the person is told to sign in again to every app that went away
// with their account.
//
// Every cut point costs two runs against the simulator, so the cut points are spread over many
// small cases that ctest can run side by side.

#include <cstdio>
#include <map>
#include <set>

#include "fixture.hpp"

namespace tavelle::provision {
namespace {

constexpr std::string_view kBackupRoot = "/data/local/tmp/tavelle_backup";

struct PhoneApp {
    std::string package;
    std::string account;  // empty: none
    bool survives_clear;  // else `pm clear` takes the account and the app stays
    std::vector<std::string> splits;
};

// A typical phone: an app whose account goes with its data, an app whose account goes only with
// the app (so it is backed up, removed and restored), an app the operator keeps, and a Google
// account the operator removes by hand.
const std::vector<PhoneApp> kApps = {
    {"com.example.notes", "ayse@notes", false, {}},
    {"com.example.chat", "ali@chat", true, {"config.arm64_v8a"}},
    {"com.example.maps", "", false, {}},
};
const std::vector<std::string> kSelected = {"com.example.chat", "com.example.maps",
                                            "com.android.settings"};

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

using Sizes = std::map<std::string, std::uintmax_t>;  // file name -> bytes

class UnplugTest : public RunFixture {
  protected:
    // The phone, with the given faults; then one `adb devices` of the test's own, which makes the
    // phone's state, and the APK sizes of its apps as they are before any run.
    void typical_phone(json faults) {
        json packages = json::array();
        json accounts = json::array();
        for (const auto& app : kApps) {
            packages.push_back({{"package", app.package}, {"splits", app.splits}});
            if (app.account.empty()) continue;
            accounts.push_back({{"name", app.account},
                                {"type", app.package},
                                {"survives_clear", app.survives_clear}});
        }
        accounts.push_back({{"name", "ali@gmail.com"}, {"type", "com.google"}});
        phone(packages, accounts, json::object(), {{"faults", std::move(faults)}});
        hand_removes_type = "com.google";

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
    Sizes installed_sizes(const std::string& package) {
        Sizes sizes;
        const json files = phone_state()["installed"][package]["files"];
        for (const auto& file : files) {
            auto path = on_phone_path(file.get<std::string>());
            sizes[path.filename().string()] = std::filesystem::file_size(path);
        }
        return sizes;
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

}  // namespace
}  // namespace tavelle::provision
