#include "console/setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "lib/files.hpp"
#include "lib/json_strict.hpp"
#include "lib/text.hpp"
#include "runtime/fd.hpp"

extern char** environ;

namespace tavelle::console {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Requests above this id are state checks; their answers are told from the others by it.
constexpr std::uint64_t kStateCheckIds = 1000000;

constexpr std::string_view kUsage =
    "usage: tavelle-cli setup (--phone SERIAL ... | --all) --options FILE [--no-wait]\n";

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<SetupArgs, std::string> parse_setup_args(const std::vector<std::string>& words) {
    SetupArgs args;
    bool options_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= words.size() || words[i + 1].empty()) {
                return std::unexpected(fmt::format("{} needs a value", word));
            }
            return words[++i];
        };
        if (word == "--phone") {
            auto serial = value();
            if (!serial) return std::unexpected(serial.error());
            if (std::find(args.phones.begin(), args.phones.end(), *serial) == args.phones.end()) {
                args.phones.push_back(*serial);
            }
        } else if (word == "--all") {
            args.all = true;
        } else if (word == "--options") {
            auto file = value();
            if (!file) return std::unexpected(file.error());
            args.options_file = *file;
            options_given = true;
        } else if (word == "--no-wait") {
            args.no_wait = true;
        } else {
            return std::unexpected(fmt::format("unknown argument: {}", word));
        }
    }
    if (args.all && !args.phones.empty()) {
        return std::unexpected("name phones with --phone or take them all with --all, not both");
    }
    if (!args.all && args.phones.empty()) {
        return std::unexpected("no phone named: give --phone SERIAL (once per phone) or --all");
    }
    if (!options_given) return std::unexpected("--options FILE is missing");
    return args;
}

std::expected<Json, std::string> parse_setup_options(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::unexpected(fmt::format("not valid JSON: {}", parsed.error()));
    if (!parsed->is_object()) return std::unexpected("must be a JSON object");
    struct Field {
        const char* name;
        bool (Json::*is)() const noexcept;
        const char* kind;
    };
    static constexpr Field kFields[] = {
        {"selectedPackages", &Json::is_array, "a list of package names"},
        {"customerName", &Json::is_string, "a text"},
        {"serverDeviceNumber", &Json::is_string, "a text"},
        {"keepRecents", &Json::is_boolean, "true or false"},
        {"releaseNoticeDays", &Json::is_number_integer, "a whole number"},
        {"autoReleaseDays", &Json::is_number_integer, "a whole number"},
        {"uiMode", &Json::is_string, "a text"},
    };
    for (const auto& field : kFields) {
        auto it = parsed->find(field.name);
        if (it == parsed->end()) return std::unexpected(fmt::format("`{}` is missing", field.name));
        if (!((*it).*field.is)()) {
            return std::unexpected(fmt::format("`{}` must be {}", field.name, field.kind));
        }
    }
    for (const auto& package : (*parsed)["selectedPackages"]) {
        if (!package.is_string()) {
            return std::unexpected("`selectedPackages` must be a list of package names");
        }
    }
    if (parsed->contains("deviceId")) {
        return std::unexpected("`deviceId` does not belong here: name phones with --phone or --all");
    }
    return std::move(*parsed);
}

std::vector<ListedPhone> parse_listed_phones(std::string_view devices_output) {
    std::vector<ListedPhone> phones;
    std::size_t start = 0;
    while (start < devices_output.size()) {
        auto end = devices_output.find('\n', start);
        if (end == std::string_view::npos) end = devices_output.size();
        auto line = trim(devices_output.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with("List of devices") || line.starts_with("*")) continue;
        auto words = words_of(line);
        if (words.size() < 2) continue;
        ListedPhone phone{.serial = std::string(words[0]), .state = std::string(words[1])};
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (words[i].starts_with("model:")) phone.model = std::string(words[i].substr(6));
        }
        phones.push_back(std::move(phone));
    }
    return phones;
}

// ---- one phone's run ----------------------------------------------------------------------

PhoneRun::PhoneRun(std::string serial, std::string model, bool wait)
    : serial_(std::move(serial)), model_(std::move(model)), wait_(wait) {}

std::string PhoneRun::request(std::string_view cmd, const Json& args) {
    Json line;
    line["id"] = next_id();
    line["cmd"] = cmd;
    line["args"] = args;
    return dump(line);
}

void PhoneRun::finish(Outcome outcome, std::string why) {
    if (outcome_ != Outcome::Running) return;
    outcome_ = outcome;
    why_ = std::move(why);
    waiting_retry_ = false;
}

std::optional<std::string> PhoneRun::take_notice() {
    return std::exchange(notice_, std::nullopt);
}

std::vector<std::string> PhoneRun::handle(std::string_view text) {
    std::vector<std::string> out;
    if (outcome_ != Outcome::Running && !finishing_) return out;
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return out;  // not a session line: ignored
    const Json& line = *parsed;
    const bool stopped = [&] {
        auto id = line.find("id");
        if (id == line.end() || !id->is_number_unsigned() ||
            id->get<std::uint64_t>() <= kStateCheckIds) {
            return false;
        }
        auto result = line.find("result");
        return result != line.end() && result->is_object() && result->contains("underway") &&
               (*result)["underway"] == false;
    }();
    // After the result only the run's end is waited for.
    if (finishing_) {
        if (stopped) finishing_ = false;
        return out;
    }

    // The start's answer: a refusal (another wizard has the phone, bad options) ends the phone.
    if (auto id = line.find("id"); id != line.end() && id->is_number_unsigned() && *id == 1u) {
        auto ok = line.find("ok");
        if (ok == line.end() || !ok->is_boolean()) return out;
        accepted_ = *ok == true;
        if (*ok == false) {
            auto error = line.find("error");
            finish(Outcome::Failed, error != line.end() && error->is_string()
                                        ? error->get<std::string>()
                                        : std::string("the setup could not start"));
        }
        return out;
    }
    // The answer to a state check: a run no longer under way that has not finished stopped.
    if (auto id = line.find("id"); id != line.end() && id->is_number_unsigned() &&
                                   id->get<std::uint64_t>() > kStateCheckIds) {
        if (accepted_ && stopped) run_stopped();
        return out;
    }
    auto event = line.find("event");
    if (event == line.end() || !event->is_string()) return out;
    const std::string name = *event;
    const Json payload = line.contains("payload") ? line["payload"] : Json();
    auto text_of = [&](const char* key) {
        auto it = payload.is_object() ? payload.find(key) : payload.end();
        return payload.is_object() && it != payload.end() && it->is_string() ? it->get<std::string>()
                                                                               : std::string();
    };

    if (name == "account-scan-update") {
        const auto phase = text_of("phase");
        const bool was_waiting = waiting_manual_;
        waiting_manual_ = phase == "waitingManual";
        if (phase == "scanning") step_ = "checking accounts";
        if (phase == "cleaning") step_ = "clearing accounts";
        if (phase == "ready") {
            // The operator pause: this program confirms it by itself.
            step_ = "accounts cleared";
            out.push_back(request("resume_provisioning_after_accounts"));
        }
        if (waiting_manual_) {
            std::vector<std::string> labels;
            if (payload.contains("accounts") && payload["accounts"].is_array()) {
                for (const auto& row : payload["accounts"]) {
                    if (row.is_object() && row.contains("label") && row["label"].is_string()) {
                        labels.push_back(terminal_text(row["label"].get<std::string>()));
                    }
                }
            }
            auto what = fmt::format("remove by hand on the phone: {}",
                                    labels.empty() ? std::string("its accounts")
                                                   : fmt::format("{}", fmt::join(labels, ", ")));
            if (!wait_) {
                finish(Outcome::Attention,
                       what + "; its backups stay on the phone, the next run picks them up");
                out.push_back(request("cancel_provisioning"));
                return out;
            }
            step_ = "waiting: " + what;
            // Said once as the wait begins, not at each of its checks. The page's own words speak
            // of its buttons; here the run checks again by itself.
            if (!was_waiting) notice_ = fmt::format("{}: {} (Settings → Accounts). The setup goes on by itself once "
                                  "they are gone.",
                                  serial_, what);
        }
    } else if (name == "device-owner-step") {
        step_ = "making the launcher device owner";
    } else if (name == "device-owner-error") {
        // The core's text, on one line; anything of the phone's in it is escaped.
        auto message = text_of("message");
        std::replace(message.begin(), message.end(), '\n', ' ');
        message = terminal_text(message);
        if (!wait_) {
            finish(Outcome::Attention, "device owner: " + message +
                                           " (its backups stay on the phone, the next run picks "
                                           "them up)");
            out.push_back(request("cancel_provisioning"));
            return out;
        }
        waiting_retry_ = true;
        step_ = "waiting: device owner failed";
        notice_ = fmt::format(
            "{}: {}\n  When the phone is fixed, type its serial ({}) and Enter to try again.",
            serial_, message, serial_);
    } else if (name == "restore-step") {
        step_ = "restoring apps";
        if (payload.is_object() && payload.contains("done") && payload.contains("total") &&
            payload["done"].is_number_unsigned() && payload["total"].is_number_unsigned()) {
            restored_ = payload["done"].get<std::size_t>();
            to_restore_ = payload["total"].get<std::size_t>();
        }
    } else if (name == "reboot-status") {
        const auto phase = text_of("phase");
        step_ = "restarting the phone";
        if (phase == "timedOut") finish(Outcome::Failed, "the phone did not come back after its restart");
    } else if (name == "connection-status") {
        // adb's server lost the phone (another program restarted it): the run brings it back by
        // itself, or stops after a minute.
        const auto phase = text_of("phase");
        if (phase == "renewing") step_ = text_of("message") + " (renewing the connection)";
        if (phase == "renewed") step_ = "connection renewed";
        if (phase == "otherAdb") notice_ = fmt::format("{}: {}", serial_, text_of("message"));
        if (phase == "lost") {
            finish(Outcome::Failed, "the connection to the phone did not come back within a "
                                    "minute; its backups stay on the phone, the next run picks "
                                    "them up");
        }
    } else if (name == "provisioning-done") {
        std::vector<std::string> missing;
        if (payload.is_object() && payload.contains("missingPackages") &&
            payload["missingPackages"].is_array()) {
            for (const auto& p : payload["missingPackages"]) {
                if (p.is_string()) missing.push_back(p.get<std::string>());
            }
        }
        std::vector<std::string> sign_in;
        if (payload.is_object() && payload.contains("restoreNotes") &&
            payload["restoreNotes"].is_array()) {
            for (const auto& note : payload["restoreNotes"]) {
                if (note.is_object() && note.contains("appName") && note["appName"].is_string()) {
                    sign_in.push_back(note["appName"].get<std::string>());
                }
            }
        }
        step_ = "done";
        // Its task still removes what the result made needless; asked about at once.
        finishing_ = true;
        out.push_back(state_check());
        if (missing.empty()) {
            finish(Outcome::Done, sign_in.empty() ? std::string()
                                                  : fmt::format("sign in again: {}",
                                                                fmt::join(sign_in, ", ")));
        } else {
            finish(Outcome::Attention,
                   fmt::format("install by hand: {}", fmt::format("{}", fmt::join(missing, ", "))));
        }
    }
    return out;
}

std::string PhoneRun::state_check() {
    Json line;
    line["id"] = kStateCheckIds + next_id();
    line["cmd"] = "get_provisioning_state";
    line["args"] = Json::object();
    return dump(line);
}

std::vector<std::string> PhoneRun::retry() {
    std::vector<std::string> out;
    if (!waiting_retry_ || outcome_ != Outcome::Running) return out;
    waiting_retry_ = false;
    step_ = "trying again";
    out.push_back(request("retry_provisioning"));
    return out;
}

std::vector<std::string> PhoneRun::no_one_answers() {
    std::vector<std::string> out;
    if (!waiting_retry_ || outcome_ != Outcome::Running) return out;
    finish(Outcome::Attention, "the device owner could not be set and nobody can answer here; its "
                               "backups stay on the phone, the next run picks them up");
    out.push_back(request("cancel_provisioning"));
    return out;
}

void PhoneRun::refuse(std::string why) {
    finish(Outcome::Failed, std::move(why));
}

void PhoneRun::session_ended(std::optional<int> exit_code) {
    finishing_ = false;
    finish(Outcome::Failed, exit_code ? fmt::format("the phone's session ended (exit {}) at: {}",
                                                    *exit_code, step_)
                                      : fmt::format("the phone's session was killed at: {}", step_));
}

void PhoneRun::run_stopped() {
    finish(Outcome::Failed, fmt::format("the run stopped at: {} (the phone may have been "
                                        "unplugged; its record says more)",
                                        step_));
}

// ---- the children ---------------------------------------------------------------------------

namespace {

std::atomic<bool> g_interrupted{false};

void on_interrupt(int) {
    g_interrupted = true;
}

// One `tavelle-cli --session` child: its input to write requests to, its output read line by
// line on a thread of its own into the shared queue.
struct Child {
    pid_t pid = -1;
    UniqueFd in;
    std::thread reader;
    bool ended = false;

    void send(const std::string& line) {
        if (!in) return;
        std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            auto n = ::write(in.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the child is gone: its end is noticed by the reader
            done += static_cast<std::size_t>(n);
        }
    }
};

struct Message {
    enum Kind { Line, Ended, Input, InputEnded } kind;
    std::size_t phone = 0;
    std::string text;
    std::optional<int> exit_code;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Message> items;

    void push(Message m) {
        {
            std::lock_guard lock(mutex);
            items.push_back(std::move(m));
        }
        ready.notify_one();
    }
    std::optional<Message> pop_for(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        if (!ready.wait_for(lock, wait, [&] { return !items.empty(); })) return std::nullopt;
        auto m = std::move(items.front());
        items.pop_front();
        return m;
    }
};

std::expected<Child, std::string> start_child(const fs::path& exe, std::size_t index, Queue& queue) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
    UniqueFd to_read(to_child[0]), to_write(to_child[1]);
    if (::pipe2(from_child, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
    UniqueFd from_read(from_child[0]), from_write(from_child[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, from_write.get(), 1);
    // Its diagnostics go to its run's record; here they would tear the phone lines apart.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child ignores Ctrl-C: this program cancels its run and ends its session in order.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string program = exe.string();
    std::string session = "--session";
    char* argv[] = {program.data(), session.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::strerror(rc));

    Child child;
    child.pid = pid;
    child.in = std::move(to_write);
    child.reader = std::thread([fd = std::make_shared<UniqueFd>(std::move(from_read)), index,
                                pid, &queue] {
        std::string pending;
        char buffer[8192];
        for (;;) {
            auto n = ::read(fd->get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto newline = pending.find('\n'); newline != std::string::npos;
                 newline = pending.find('\n')) {
                queue.push({Message::Line, index, pending.substr(0, newline), std::nullopt});
                pending.erase(0, newline + 1);
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::optional<int> code;
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
        queue.push({Message::Ended, index, "", code});
    });
    return child;
}

std::string_view outcome_word(PhoneRun::Outcome outcome) {
    switch (outcome) {
        case PhoneRun::Outcome::Done:
            return "done";
        case PhoneRun::Outcome::Attention:
            return "needs attention";
        case PhoneRun::Outcome::Failed:
            return "failed";
        case PhoneRun::Outcome::Running:
            break;
    }
    return "running";
}

// A notice's own lines, each with whatever could act on a terminal escaped (the phone's texts in
// it are escaped where they were put in; this is the last guard).
std::vector<std::string> lines_of(std::string_view notice) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= notice.size()) {
        auto end = notice.find('\n', start);
        if (end == std::string_view::npos) end = notice.size();
        lines.push_back(terminal_text(notice.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The phone lines: redrawn in place on a terminal, a plain line per change otherwise.
class Display {
  public:
    Display(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    std::string line_of(const PhoneRun& run, std::chrono::seconds elapsed) const {
        auto minutes = elapsed.count() / 60;
        auto seconds = elapsed.count() % 60;
        std::string step = run.outcome() == PhoneRun::Outcome::Running
                               ? run.step()
                               : std::string(outcome_word(run.outcome()));
        if (run.to_restore() > 0 && run.outcome() == PhoneRun::Outcome::Running) {
            step += fmt::format(" {}/{}", run.restored(), run.to_restore());
        }
        // Serials, models, account labels and error texts are the phone's words: escaped, so that
        // none of them can move the cursor over another phone's line.
        return fmt::format("{:<22} {:<18} {:>2}:{:02}  {}", terminal_text(run.serial()),
                           run.model().empty() ? "-" : terminal_text(run.model()), minutes, seconds,
                           terminal_text(step));
    }

    void show(const std::vector<PhoneRun>& runs, std::chrono::seconds elapsed,
              const std::vector<std::string>& notices) {
        if (!terminal_) {
            for (const auto& notice : notices) {
                for (const auto& line : lines_of(notice)) out_ << line << '\n';
            }
            for (std::size_t i = 0; i < runs.size(); ++i) {
                auto state = fmt::format("{}|{}|{}", runs[i].step(), outcome_word(runs[i].outcome()),
                                         runs[i].restored());
                if (last_.size() <= i) last_.resize(i + 1);
                if (last_[i] == state) continue;
                last_[i] = state;
                out_ << line_of(runs[i], elapsed) << '\n';
            }
            out_.flush();
            return;
        }
        // Up over the lines drawn last time, notices above them, then every phone's line anew.
        if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "F";
        for (const auto& notice : notices) {
            for (const auto& line : lines_of(notice)) out_ << "\x1b[2K" << line << '\n';
        }
        for (const auto& run : runs) out_ << "\x1b[2K" << line_of(run, elapsed) << '\n';
        drawn_ = runs.size();
        out_.flush();
    }

  private:
    std::ostream& out_;
    bool terminal_;
    std::size_t drawn_ = 0;
    std::vector<std::string> last_;
};

std::optional<std::string> list_devices(const fs::path& dir, std::string& error) {
    // adb beside this program, else on PATH, as the sessions find it.
    fs::path adb = dir / "platform-tools" / "adb";
    std::string program = fs::exists(adb) ? adb.string() : "adb";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    UniqueFd read_end(out[0]), write_end(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string a1 = "devices", a2 = "-l";
    char* argv[] = {program.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.reset();
    if (rc != 0) {
        error = fmt::format("adb could not be started: {}", std::strerror(rc));
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "adb devices failed";
        return std::nullopt;
    }
    return text;
}

}  // namespace

int setup_command(const std::vector<std::string>& words, const fs::path& exe,
                  const fs::path& dir, std::ostream& out, std::ostream& err) {
    auto args = parse_setup_args(words);
    if (!args) {
        err << "tavelle-cli setup: " << args.error() << '\n' << kUsage;
        return 2;
    }
    auto text = read_file(args->options_file);
    if (!text) {
        err << "tavelle-cli setup: cannot read the options file " << args->options_file << '\n';
        return 2;
    }
    auto options = parse_setup_options(*text);
    if (!options) {
        err << "tavelle-cli setup: the options file " << args->options_file << ": "
            << options.error() << '\n';
        return 2;
    }
    std::string adb_error;
    auto listing = list_devices(dir, adb_error);
    if (!listing) {
        err << "tavelle-cli setup: cannot list the phones: " << adb_error << '\n';
        return 1;
    }
    auto listed = parse_listed_phones(*listing);

    // The phones to set up, and the named ones that cannot be.
    std::vector<PhoneRun> runs;
    const bool wait = !args->no_wait;
    if (args->all) {
        for (const auto& phone : listed) {
            if (phone.state == "device") runs.emplace_back(phone.serial, phone.model, wait);
        }
        if (runs.empty()) {
            err << "tavelle-cli setup: no phone is connected and ready (adb devices lists none)\n";
            return 1;
        }
    } else {
        for (const auto& serial : args->phones) {
            auto it = std::find_if(listed.begin(), listed.end(),
                                   [&](const auto& p) { return p.serial == serial; });
            runs.emplace_back(serial, it == listed.end() ? "" : it->model, wait);
            if (it == listed.end()) {
                runs.back().refuse("not connected: adb devices does not list this phone");
            } else if (it->state != "device") {
                runs.back().refuse(fmt::format(
                    "not ready: adb lists it as \"{}\" (allow debugging on the phone, or "
                    "reconnect it)",
                    it->state));
            }
        }
    }

    struct sigaction interrupt {};
    interrupt.sa_handler = on_interrupt;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &interrupt, &previous);
    g_interrupted = false;

    // Shared with the thread that reads standard input, which may outlive this call.
    auto shared_queue = std::make_shared<Queue>();
    Queue& queue = *shared_queue;
    std::vector<std::optional<Child>> children(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].outcome() != PhoneRun::Outcome::Running) continue;
        auto child = start_child(exe, i, queue);
        if (!child) {
            runs[i].refuse("cannot start its session: " + child.error());
            continue;
        }
        Json start;
        start["id"] = 1;
        start["cmd"] = "start_provisioning";
        start["args"] = *options;
        start["args"]["deviceId"] = runs[i].serial();
        child->send(dump(start));
        children[i] = std::move(*child);
    }

    // The operator's lines: a waiting phone's serial tries it again.
    std::thread input([shared_queue] {
        std::string line;
        while (std::getline(std::cin, line)) {
            shared_queue->push({Message::Input, 0, line, std::nullopt});
        }
        shared_queue->push({Message::InputEnded, 0, "", std::nullopt});
    });
    input.detach();

    Display display(out, ::isatty(STDOUT_FILENO) == 1);
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                started);
    };
    auto next_check = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto next_finish_check = std::chrono::steady_clock::now();
    std::map<std::size_t, std::chrono::steady_clock::time_point> finishing_since;
    std::set<std::size_t> finishing_told;
    bool input_open = true;
    bool interrupted = false;
    std::vector<std::string> notices;
    std::set<std::size_t> stopping;  // sessions asked to end

    auto running = [&] {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (children[i] && !children[i]->ended) return true;
        }
        return false;
    };
    // A phone whose run has an outcome, and whose task has ended, has its session closed: its end
    // of input cancels what may still run there, and the program exits.
    auto close_finished = [&] {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (children[i] && runs[i].session_may_end() && !stopping.contains(i)) {
                stopping.insert(i);
                children[i]->in.reset();
            }
        }
    };
    close_finished();
    display.show(runs, elapsed(), notices);

    while (running()) {
        auto message = queue.pop_for(std::chrono::milliseconds(500));
        if (g_interrupted && !interrupted) {
            interrupted = true;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (children[i] && runs[i].outcome() == PhoneRun::Outcome::Running) {
                    children[i]->send(dump(Json{{"id", runs[i].next_id()},
                                                {"cmd", "cancel_provisioning"},
                                                {"args", Json::object()}}));
                    stopping.insert(i);
                    children[i]->in.reset();
                }
            }
        }
        if (message) {
            auto& m = *message;
            switch (m.kind) {
                case Message::Line:
                    for (const auto& request : runs[m.phone].handle(m.text)) {
                        children[m.phone]->send(request);
                    }
                    if (auto notice = runs[m.phone].take_notice()) notices.push_back(*notice);
                    break;
                case Message::Ended:
                    children[m.phone]->ended = true;
                    if (children[m.phone]->reader.joinable()) children[m.phone]->reader.join();
                    if (!interrupted) runs[m.phone].session_ended(m.exit_code);
                    break;
                case Message::Input: {
                    auto typed = std::string(trim(m.text));
                    for (std::size_t i = 0; i < runs.size(); ++i) {
                        if (runs[i].serial() != typed || !children[i]) continue;
                        for (const auto& request : runs[i].retry()) children[i]->send(request);
                    }
                    break;
                }
                case Message::InputEnded:
                    input_open = false;
                    break;
            }
        }
        if (!input_open) {
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (!children[i]) continue;
                for (const auto& request : runs[i].no_one_answers()) children[i]->send(request);
            }
        }
        // Now and then each session is asked whether its run still goes: a run that ended without
        // its last event (the phone left and did not come back) is not waited for in vain.
        if (std::chrono::steady_clock::now() >= next_check) {
            next_check = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (!children[i] || runs[i].outcome() != PhoneRun::Outcome::Running) continue;
                children[i]->send(runs[i].state_check());
            }
        }
        // A run past its result ends within seconds: it is asked about more often, and a wait
        // that is not over soon is said once.
        if (std::chrono::steady_clock::now() >= next_finish_check) {
            const auto now = std::chrono::steady_clock::now();
            next_finish_check = now + std::chrono::milliseconds(250);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (!children[i] || children[i]->ended || !runs[i].finishing()) continue;
                children[i]->send(runs[i].state_check());
                auto since = finishing_since.try_emplace(i, now).first->second;
                if (now - since > std::chrono::seconds(2) && finishing_told.insert(i).second) {
                    notices.push_back(fmt::format(
                        "{}: removing the backups it no longer needs from the phone; the setup "
                        "ends once that is done.",
                        runs[i].serial()));
                }
            }
        }
        close_finished();
        display.show(runs, elapsed(), notices);
        notices.clear();
    }
    for (auto& child : children) {
        if (child && child->reader.joinable()) child->reader.join();
    }
    ::sigaction(SIGINT, &previous, nullptr);

    // The summary.
    out << '\n';
    bool all_done = true;
    std::vector<std::string> left;
    for (const auto& run : runs) {
        if (run.outcome() != PhoneRun::Outcome::Done) all_done = false;
        if (run.outcome() == PhoneRun::Outcome::Running) {
            left.push_back(terminal_text(run.serial()));
            out << fmt::format("{}: cancelled mid-way ({})\n", terminal_text(run.serial()),
                               terminal_text(run.step()));
            continue;
        }
        out << fmt::format("{}: {}{}{}\n", terminal_text(run.serial()), outcome_word(run.outcome()),
                           run.why().empty() ? "" : " - ", terminal_text(run.why()));
    }
    if (interrupted) {
        out << fmt::format("Interrupted. {}\n",
                           left.empty() ? std::string("No phone was left mid-way.")
                                        : fmt::format("Left mid-way (their backups stay on the "
                                                      "phone; the next run picks them up): {}",
                                                      fmt::join(left, ", ")));
    }
    out.flush();
    if (interrupted) return 130;
    return all_done ? 0 : 1;
}

}  // namespace tavelle::console
