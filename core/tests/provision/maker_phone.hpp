#pragma once
// Makers' phones as they come from the box, for whole runs through the stand-in and through a
// real adb client: the maker's scenario (tools/phone-sim/scenarios/) with one more app whose
// account the clearance can only take away by removing the app and claiming the account with the
// helper, and a record of the run's phone checks with where the journal stood at each, so that a
// test can say that nothing which could lose something reached the phone while the check stood
// blocked.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "fixture.hpp"

namespace tavelle::provision {

// Commands that could lose something on the phone: none may reach it while the check is blocked.
// (The check's own launcher install and its write-back of a setting are not among them.)
inline const std::vector<std::string_view> kLosingWhileBlocked = {
    "shell pm clear",       "uninstall",      " reboot",          "CLAIM_AND_REMOVE",
    "dpm set-device-owner", "install-create", "orphan-helper.apk"};

// The app every maker's phone gets: its account outlives both the clearing of its data and the
// app, so the app is backed up, removed and put back, and the helper claims the account.
inline constexpr std::string_view kRemovedApp = "org.telegram.messenger";

// The scenario `name` (tools/phone-sim/scenarios/NAME.json) with kRemovedApp on its one phone
// (`account` adds fields to its account), and Xiaomi's security centre answering its install
// question after 0.3 s instead of 2 s.
inline json maker_scenario(std::string_view name, const json& account = json::object()) {
    auto path = std::filesystem::path(TAVELLE_SOURCE_DIR) / "tools/phone-sim/scenarios" /
                (std::string(name) + ".json");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no scenario " + path.string());
    json scenario = json::parse(in);
    auto& device = scenario.at("devices").at(0);
    device["packages"].push_back({{"package", kRemovedApp}, {"label", "Telegram"}});
    json added = {{"name", "+905321112233"},
                  {"type", kRemovedApp},
                  {"survives_clear", true},
                  {"survives_uninstall", true}};
    added.update(account);
    device["accounts"].push_back(added);
    const auto maker = device.value("maker", "");
    if (maker == "xiaomi" || maker == "hyperos") {
        device["install_confirm"] = {{"answer", "accept"}, {"seconds", 0.3}};
    }
    return scenario;
}

// The user apps the scenario's phone starts with.
inline std::set<std::string> scenario_apps(const json& scenario) {
    std::set<std::string> apps;
    for (const auto& package : scenario["devices"][0]["packages"]) {
        if (!package.value("system", false)) apps.insert(package["package"].get<std::string>());
    }
    return apps;
}

// Every phone-check, provisioning-done and device-owner-error payload of a run, whole, and for
// each phone check the number of phone commands journaled when it was sent.
class RunPayloads {
  public:
    struct Seen {
        std::string name;
        json payload;
        std::size_t journaled;
    };

    // A run's events are sent from its own thread while it waits for them: the journal read
    // then holds every command it has sent so far.
    void listen(App& app, std::filesystem::path dir) {
        app.events().listen([this, dir](std::string_view name,
                                        const nlohmann::ordered_json& payload) {
            if (name != "phone-check" && name != "provisioning-done" &&
                name != "device-owner-error") {
                return;
            }
            const auto journaled = name == "phone-check" ? journal_lines(dir) : 0;
            std::lock_guard lock(mutex_);
            seen_.push_back({std::string(name), json::parse(payload.dump()), journaled});
        });
    }

    // The journal's whole lines, read under the simulator's own lock: a real adb client's server
    // sends the phone commands of its own at any time, and a line half written is none yet.
    static std::size_t journal_lines(const std::filesystem::path& dir) {
        const auto home = dir / "platform-tools/sim";
        const int lock = ::open((home / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0) (void)::flock(lock, LOCK_EX);
        const auto text = testing::read_file(home / "journal.jsonl");
        if (lock >= 0) ::close(lock);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    std::vector<Seen> of(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_) {
            if (s.name == name) out.push_back(s);
        }
        return out;
    }

    // How many times the run has waited at the phone check so far: each "blocked" that follows
    // the start or a "ready" begins a wait (the run checks again every few seconds and says so
    // when anything changed, so one wait may show several "blocked").
    int waits_begun() {
        int waits = 0;
        bool waiting = false;
        for (const auto& check : of("phone-check")) {
            const bool blocked = check.payload["phase"] == "blocked";
            if (blocked && !waiting) ++waits;
            waiting = blocked;
        }
        return waits;
    }

    // The commands of `journal` that could lose something and reached the phone while a check
    // stood blocked: from the first command to the first "ready", and from each later wait's
    // first "blocked" to its "ready" (a wait that has not ended counts to the journal's end).
    std::vector<std::string> lost_while_blocked(const std::vector<std::string>& journal) {
        std::vector<std::string> out;
        auto scan = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to && i < journal.size(); ++i) {
                for (auto word : kLosingWhileBlocked) {
                    if (journal[i].find(word) != std::string::npos) {
                        out.push_back(journal[i]);
                        break;
                    }
                }
            }
        };
        std::optional<std::size_t> from = 0;
        for (const auto& check : of("phone-check")) {
            if (check.payload["phase"] != "ready") {
                if (!from) from = check.journaled;
                continue;
            }
            if (from) scan(*from, check.journaled);
            from.reset();
        }
        if (from) scan(*from, journal.size());
        return out;
    }

    static std::vector<std::string> codes(const json& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item["code"].get<std::string>());
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace tavelle::provision
