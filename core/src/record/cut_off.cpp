#include "record/cut_off.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "lib/json_strict.hpp"
#include "lib/run_events.hpp"
#include "record/format.hpp"
#include "record/recorder.hpp"
#include "runtime/fd.hpp"

namespace tavelle::record {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string field_text(const json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

bool field_true(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

void add_account(std::vector<std::string>& names, const std::string& name) {
    if (name.empty() || names.size() >= kMostAccounts) return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Every text of the list at `key` (anything else in it is passed over).
void add_accounts(std::vector<std::string>& names, const json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return;
    for (const auto& item : *found) {
        if (item.is_string()) add_account(names, item.get<std::string>());
    }
}

// The app of `package` in `sign_ins`, added when missing; null once kMostApps are named.
SignInApp* app_of(SignIns& sign_ins, const std::string& package) {
    for (auto& app : sign_ins.apps) {
        if (app.package == package) return &app;
    }
    if (sign_ins.apps.size() >= kMostApps) return nullptr;
    sign_ins.apps.push_back({.package = package});
    return &sign_ins.apps.back();
}

// A record id as a file name of the folder and nothing else: no separators, no "..".
bool is_record_id(std::string_view id) {
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

fs::path dismissal_mark(const fs::path& folder, std::string_view id) {
    return folder / (std::string(id) + std::string(kDismissedExtension));
}

bool dismissed(const fs::path& folder, std::string_view id) {
    std::error_code ec;
    return fs::exists(dismissal_mark(folder, id), ec);
}

// "at" of the last whole line.
std::string last_line_time(const ReadRecord& whole) {
    for (auto line = whole.lines.rbegin(); line != whole.lines.rend(); ++line) {
        json parsed;
        std::string error;
        if (!parse_json_strict(*line, parsed, error)) continue;
        auto at = field_text(parsed, "at");
        if (!at.empty()) return at;
    }
    return {};
}

// Where the run was by its last event: what an end line says, else (the wizard died) the step
// of the last event the record kept.
std::string step_at_end(const ReadRecord& whole) {
    if (!whole.summary.step.empty()) return whole.summary.step;
    for (auto line = whole.lines.rbegin(); line + 1 < whole.lines.rend(); ++line) {
        json parsed;
        std::string error;
        if (!parse_json_strict(*line, parsed, error) || !parsed.is_object()) continue;
        const auto event = field_text(parsed, "event");
        if (event.empty() || event == run_events::install_confirm::kName) continue;
        const auto& payload = parsed.contains("payload") ? parsed["payload"] : json();
        return run_step(event, field_text(payload, run_events::account_scan::kPhase));
    }
    return "launcher";
}

}  // namespace

SignIns sign_ins_of(const ReadRecord& whole) {
    SignIns out;
    // The first line is the header.
    for (std::size_t i = 1; i < whole.lines.size(); ++i) {
        json line;
        std::string error;
        if (!parse_json_strict(whole.lines[i], line, error) || !line.is_object()) continue;
        const auto fact = field_text(line, "fact");
        const auto package = field_text(line, "package");
        if (fact == "appCleared" || fact == "appRemoved") {
            // A clearing or removal that failed left the person signed in.
            if (package.empty() || !field_true(line, "ok")) continue;
            auto* app = app_of(out, package);
            if (!app) continue;
            if (fact == "appRemoved") {
                app->removed = true;
                app->back = false;
            }
            add_account(app->accounts, field_text(line, "account"));
            add_accounts(app->accounts, line, "accounts");
        } else if (fact == "appRestored") {
            if (package.empty() || !field_true(line, "verified")) continue;
            // An app this run did not remove came back from an earlier run's copy: its names
            // came with it, and the person still has to sign in.
            auto known = std::find_if(out.apps.begin(), out.apps.end(),
                                      [&](const SignInApp& app) { return app.package == package; });
            std::vector<std::string> names;
            add_accounts(names, line, "accounts");
            if (known == out.apps.end() && names.empty()) continue;
            auto* app = app_of(out, package);
            if (!app) continue;
            app->removed = true;
            app->back = true;
            for (const auto& name : names) add_account(app->accounts, name);
        } else if (fact == "accountsRemovedByHand") {
            // As the accounts screen labelled them (a result names them so); a record of an
            // older wizard has the names alone.
            add_accounts(out.by_hand, line, line.contains("labels") ? "labels" : "accounts");
        }
    }
    return out;
}

void merge(SignIns& into, const SignIns& more) {
    for (const auto& app : more.apps) {
        auto* mine = app_of(into, app.package);
        if (!mine) break;
        for (const auto& name : app.accounts) add_account(mine->accounts, name);
        mine->removed = mine->removed || app.removed;
        if (app.removed) mine->back = app.back;
    }
    for (const auto& name : more.by_hand) add_account(into.by_hand, name);
}

bool was_cut_off(const Summary& summary) {
    return (summary.outcome == "interrupted" || summary.outcome == "closed") &&
           !summary.has_result && !summary.phone_lost;
}

std::vector<CutOffRun> cut_off_runs(const fs::path& folder, std::size_t most) {
    std::vector<CutOffRun> out;
    std::set<std::string> phones;
    for (auto& summary : list_records(folder).records) {
        if (out.size() >= most) break;
        // Only a phone's newest record counts: a later run on it has taken over.
        const auto phone =
            summary.identity.empty() ? "serial " + summary.serial : "phone " + summary.identity;
        if (!phones.insert(phone).second) continue;
        if (!was_cut_off(summary) || dismissed(folder, summary.id)) continue;
        auto whole = find_record(folder, summary.id, true);
        if (!whole.readable) continue;
        summary.step = step_at_end(whole);
        out.push_back({.summary = std::move(summary),
                       .last_seen = last_line_time(whole),
                       .left = sign_ins_of(whole)});
    }
    return out;
}

nlohmann::ordered_json cut_off_json(const CutOffRun& run) {
    const auto& summary = run.summary;
    nlohmann::ordered_json out;
    out["id"] = summary.id;
    out["started"] = summary.started;
    out["lastSeen"] = run.last_seen;
    out["serial"] = summary.serial;
    out["model"] = summary.model;
    out["customerName"] = summary.customer;
    out["serverDeviceNumber"] = summary.support_number;
    out["outcome"] = summary.outcome;
    out["step"] = summary.step;
    auto apps = nlohmann::ordered_json::array();
    for (const auto& app : run.left.apps) {
        nlohmann::ordered_json item;
        item["pkg"] = app.package;
        item["name"] = app_label(summary.app_labels, app.package);
        item["accounts"] = app.accounts;
        item["removed"] = app.removed;
        item["back"] = app.back;
        apps.push_back(std::move(item));
    }
    out["apps"] = std::move(apps);
    out["signInAgain"] = run.left.by_hand;
    return out;
}

bool dismiss_cut_off(const fs::path& folder, std::string_view id) {
    if (!is_record_id(id)) return false;
    std::error_code ec;
    if (!fs::is_regular_file(folder / (std::string(id) + std::string(kRecordExtension)), ec)) {
        return false;
    }
    const auto mark = dismissal_mark(folder, id);
    // Never through a link: the folder is the wizard's own, a link in it is not.
    UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return static_cast<bool>(fd);
}

SignIns unshown_sign_ins(const fs::path& folder, const SheetOwner& owner) {
    if (owner.identity.empty()) return {};
    std::vector<std::string> unshown;  // newest first
    for (const auto& summary : list_records(folder).records) {
        if (summary.identity != owner.identity) continue;
        // The phone went to another customer, or a run showed its result (a refusal of the
        // maker's shows the apps it put back): what came before was told, or is not this
        // customer's to hear.
        if (summary.customer != owner.customer ||
            summary.support_number != owner.support_number || summary.has_result ||
            summary.outcome == "finished" || summary.outcome == kMakerRefused) {
            break;
        }
        if (unshown.size() >= kMostUnshownRuns) break;
        unshown.push_back(summary.id);
    }
    SignIns out;
    for (auto id = unshown.rbegin(); id != unshown.rend(); ++id) {
        auto whole = find_record(folder, *id, true);
        if (whole.readable) merge(out, sign_ins_of(whole));
    }
    return out;
}

}  // namespace tavelle::record
