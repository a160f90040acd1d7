#include "record/recorder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "lib/run_events.hpp"
#include "record/reader.hpp"
#include "record/record_file.hpp"

namespace tavelle::record {

namespace {

namespace ev = run_events;

std::string step_of(std::string_view event, const nlohmann::ordered_json& payload) {
    auto phase = payload.find(ev::account_scan::kPhase);
    const bool text = phase != payload.end() && phase->is_string();
    return run_step(event, text ? std::string_view(phase->get_ref<const std::string&>()) : "");
}

// Whether a result says the phone is locked down. A result of a wizard that did not read the phone
// back has no lockdown: it ends its run as it always did.
bool lockdown_complete(const nlohmann::ordered_json& payload) {
    auto lockdown = payload.find(ev::done::kLockdown);
    if (lockdown == payload.end()) return true;
    if (!lockdown->is_object()) return false;
    auto complete = lockdown->find(ev::lockdown::kComplete);
    return complete != lockdown->end() && complete->is_boolean() && complete->get<bool>();
}

// Whether a device-owner failure leaves a retry; only an explicit false does not.
bool can_retry(const nlohmann::ordered_json& payload) {
    auto it = payload.find(ev::owner_error::kCanRetry);
    return it == payload.end() || !it->is_boolean() || it->get<bool>();
}

// Indent -1 keeps the object on one line, and line feeds inside strings are escaped, so one call
// always yields one line of the record.
std::string dump(const nlohmann::ordered_json& line) {
    // Text from the phone may hold bytes that are not UTF-8: they are replaced, never a reason to
    // lose the line.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

struct Recorder::Run {
    std::uint64_t id = 0;
    std::string serial;
    nlohmann::ordered_json options;
    nlohmann::ordered_json app_labels;
    // The wall time names the file and fills the header. The steady time is only for the `ms`
    // values, which a change of the system clock must not disturb.
    std::chrono::system_clock::time_point started_wall;
    std::chrono::steady_clock::time_point started;
    // Lines made before the file exists.
    std::vector<std::string> pending;
    // Stays true after the file is closed, so `write` can tell a run waiting for its file from one
    // that is over.
    bool opened = false;
    std::optional<RecordFile> file;
    // No record could be kept; the notice has been given.
    bool failed = false;
    bool ended = false;
    std::string step = "launcher";
    std::string last_error;

    // A line opening with its kind, then the time since the run started and the wall time.
    nlohmann::ordered_json stamped(std::string_view key, nlohmann::ordered_json value) const {
        // The ordered type keeps insertion order, so the kind, inserted first, stays the first key
        // of the line.
        nlohmann::ordered_json line;
        line[std::string(key)] = std::move(value);
        line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
        line["at"] = wall_time(std::chrono::system_clock::now());
        return line;
    }
};

Recorder::Recorder(std::optional<std::filesystem::path> folder, const Events& events,
                   std::string wizard_version)
    : folder_(std::move(folder)), events_(events), wizard_version_(std::move(wizard_version)) {}

Recorder::~Recorder() {
    // Must come before the opening below: the "closed" line then joins the pending lines and
    // reaches the file with them.
    stop(kClosed);
    // A run whose phone was still being read keeps what it did, under the serial alone.
    std::vector<std::uint64_t> left;
    {
        // The numbers are copied out because `open` takes the same mutex and erases from this map.
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : unopened_)
            left.push_back(id);
    }
    for (auto id : left)
        open(id, Phone{});
}

std::uint64_t Recorder::begin(std::string serial, nlohmann::ordered_json options,
                              nlohmann::ordered_json app_labels,
                              std::chrono::system_clock::time_point started) {
    if (!folder_) return 0;
    std::optional<Notice> notice;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (current_) end(*current_, kReplaced, notice);
        auto run = std::make_shared<Run>();
        run->id = id = next_run_++;
        run->serial = std::move(serial);
        run->options = std::move(options);
        run->app_labels =
            app_labels.is_object() ? std::move(app_labels) : nlohmann::ordered_json::object();
        run->started_wall = started;
        run->started = std::chrono::steady_clock::now();
        current_ = run;
        unopened_.emplace(id, std::move(run));
    }
    give(notice);
    return id;
}

void Recorder::open(std::uint64_t id, Phone phone) {
    std::optional<Notice> notice;
    {
        std::lock_guard lock(mutex_);
        auto found = unopened_.find(id);
        if (found == unopened_.end()) return;
        auto run = found->second;
        unopened_.erase(found);
        auto file = RecordFile::create(*folder_, run->started_wall, run->serial);
        if (!file) {
            fail(*run, file.error(), notice);
        } else {
            run->file.emplace(std::move(*file));
            run->opened = true;
            nlohmann::ordered_json header;
            header["record"] = kFormatVersion;
            header["wizard"] = wizard_version_;
            header["started"] = wall_time(run->started_wall);
            header["phone"] = {{"serial", phone.serial.empty() ? run->serial : phone.serial},
                               {"model", phone.model},
                               {"identity", phone.identity},
                               {"serialNumber", phone.serial_number},
                               {"device", phone.device}};
            header["options"] = run->options;
            header["appLabels"] = run->app_labels;
            auto pending = std::move(run->pending);
            write(*run, dump(header), notice);
            for (auto& line : pending)
                write(*run, std::move(line), notice);
            const auto made = run->file ? run->file->path() : std::filesystem::path();
            if (run->ended) run->file.reset();
            prune(*folder_, kKeptRecords, made);
        }
    }
    give(notice);
}

void Recorder::event(std::string_view name, const nlohmann::ordered_json& payload) {
    // `close-blocked` and the rest are the window's business.
    if (!ev::is_recorded(name)) return;
    std::optional<Notice> notice;
    {
        std::lock_guard lock(mutex_);
        if (!current_) return;
        auto& run = *current_;
        auto line = run.stamped("event", std::string(name));
        line["payload"] = payload;
        write(run, dump(line), notice);
        // An install waiting for the phone's question is part of the step it belongs to.
        if (name != ev::install_confirm::kName) run.step = step_of(name, payload);
        if (name == ev::owner_error::kName) {
            auto message = payload.find(ev::owner_error::kMessage);
            if (message != payload.end() && message->is_string()) {
                run.last_error = message->get<std::string>();
            }
        }
        if (name == ev::done::kName) {
            // A phone that is not locked down keeps its run (and its record) open: "Tekrar Dene"
            // applies again what it lacks and the result comes again.
            if (lockdown_complete(payload)) end(run, "finished", notice);
        } else if (name == ev::owner_error::kName && !can_retry(payload)) {
            // The maker refuses the device owner: the run put the apps back and ends.
            end(run, kMakerRefused, notice);
        } else if (name == ev::reboot::kName &&
                   payload.value(ev::reboot::kPhase, "") == ev::reboot::kTimedOut) {
            end(run, "timedOut", notice);
        }
    }
    give(notice);
}

void Recorder::fact(std::string_view kind, const nlohmann::ordered_json& fields) {
    if (kind == kCancelled) {
        stop(kCancelled);
        return;
    }
    std::optional<Notice> notice;
    {
        std::lock_guard lock(mutex_);
        if (!current_) return;
        auto& run = *current_;
        nlohmann::ordered_json line;
        if (kind == "diagnostic") {
            std::string text = fields.value("line", "");
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            line = run.stamped("diagnostic", std::move(text));
        } else {
            line = run.stamped("fact", std::string(kind));
            for (const auto& [key, value] : fields.items())
                line[key] = value;
        }
        write(run, dump(line), notice);
        // The run's note that its phone did not come back within its minute: the run ends there,
        // lost (the cancel that the end of a session sends afterwards finds it ended).
        if (kind == kConnectionGone) end(run, kLost, notice);
    }
    give(notice);
}

void Recorder::stop(std::string_view outcome) {
    std::optional<Notice> notice;
    {
        std::lock_guard lock(mutex_);
        if (current_) end(*current_, outcome, notice);
    }
    give(notice);
}

void Recorder::write(Run& run, std::string line, std::optional<Notice>& notice) {
    // Tested first because a run whose file could not be created is also not opened, and its lines
    // would otherwise pile up in memory until it ends.
    if (run.failed) return;
    if (!run.opened) {
        run.pending.push_back(std::move(line));
        return;
    }
    if (!run.file) return;
    // The reason is read from `errno` right after the failed append, before another call can
    // change it.
    if (!run.file->append(line)) fail(run, std::strerror(errno), notice);
}

void Recorder::end(Run& run, std::string_view outcome, std::optional<Notice>& notice) {
    if (run.ended) return;
    auto line = run.stamped("end", std::string(outcome));
    line["step"] = run.step;
    // An error stays here even if later steps succeeded, since nothing clears it during the run;
    // null means none was seen.
    line["lastError"] = run.last_error.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(run.last_error);
    write(run, dump(line), notice);
    run.ended = true;
    if (run.opened) run.file.reset();
    // Last on purpose, since it may destroy `run`. From here on, events and facts are ignored
    // until the next `begin`.
    if (current_.get() == &run) current_.reset();
}

void Recorder::fail(Run& run, std::string reason, std::optional<Notice>& notice) {
    // Makes `write` drop whatever follows, so a run gives at most one notice. Lines already on
    // disk stay there.
    run.failed = true;
    run.file.reset();
    run.pending.clear();
    notice = Notice{.folder = folder_->string(), .reason = std::move(reason)};
}

void Recorder::give(const std::optional<Notice>& notice) const {
    if (!notice) return;
    // Straight to standard error: the run's own diagnostic lines would be recorded.
    auto line = fmt::format("[record] Kurulum kaydı tutulamadı ({}): {}\n", notice->folder,
                            notice->reason);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    nlohmann::ordered_json payload;
    payload[ev::record_unavailable::kFolder] = notice->folder;
    payload[ev::record_unavailable::kReason] = notice->reason;
    events_.emit(ev::record_unavailable::kName, payload);
}

}  // namespace tavelle::record
