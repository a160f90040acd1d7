#include "console/setup.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "adb/devices.hpp"
#include "adb/runner.hpp"
#include "adb/serial_numbers.hpp"
#include "console/columns.hpp"
#include "console/console_texts.hpp"
#include "console/phone_run.hpp"
#include "console/session_children.hpp"
#include "console/setup_display.hpp"
#include "console/setup_options.hpp"
#include "lib/files.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "runtime/process.hpp"
#include "runtime/task.hpp"

namespace tavelle::console {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// How often each session is asked whether its run still goes, and a run past its result.
constexpr auto kStateCheckEvery = std::chrono::seconds(5);
constexpr auto kFinishingCheckEvery = std::chrono::milliseconds(250);
// A run past its result that is not over after this long is said to be removing its backups.
constexpr auto kFinishingNoticeAfter = std::chrono::seconds(2);
// The longest the loop waits for a message before it looks at the clock and Ctrl-C again.
constexpr auto kMessageWait = std::chrono::milliseconds(500);

// Set by the signal handler and read by the loop, which does the cancelling; a handler may not do
// work such as writing through streams or taking locks.
std::atomic<bool> g_interrupted{false};

void on_interrupt(int) {
    g_interrupted = true;
}

// Ctrl-C sets g_interrupted while this lives; the earlier handling comes back after it.
class InterruptWatch {
  public:
    InterruptWatch() {
        struct sigaction interrupt {};
        interrupt.sa_handler = on_interrupt;
        sigemptyset(&interrupt.sa_mask);
        ::sigaction(SIGINT, &interrupt, &previous_);
        g_interrupted = false;
    }
    ~InterruptWatch() { ::sigaction(SIGINT, &previous_, nullptr); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    struct sigaction previous_ {};
};

// The options file named in the words, read and checked; nullopt once the refusal is said.
std::optional<Json> read_options(const SetupArgs& args, Language language, std::ostream& err) {
    const auto file = terminal_text(args.options_file.string());
    auto text = read_file(args.options_file);
    if (!text) {
        err << say(language, kOptionsUnreadable, file) << '\n';
        return std::nullopt;
    }
    auto options = parse_setup_options(*text);
    if (!options) {
        err << say(language, kOptionsWrong, file, terminal_text(options.error())) << '\n';
        return std::nullopt;
    }
    return std::move(*options);
}

// Runs `task` on the runtime and waits for its end on this thread, which is none of the runtime's.
template <typename T>
TaskOutcome<T> run_to_end(Runtime& runtime, asio::awaitable<T> task) {
    // The promise is the callback's own: this thread may go on while the callback still returns.
    auto ended = std::make_shared<std::promise<TaskOutcome<T>>>();
    auto outcome = ended->get_future();
    spawn(runtime, std::move(task),
          [ended](TaskOutcome<T> result) { ended->set_value(std::move(result)); });
    return outcome.get();
}

// What `adb devices -l` prints, or nullopt with why.
std::optional<std::string> list_devices(Runtime& runtime, const fs::path& dir, Language language,
                                        std::string& error) {
    // adb beside this program, else on PATH, as the sessions find it.
    fs::path adb = paths::adb_beside(dir);
    std::string program = fs::exists(adb) ? adb.string() : "adb";
    auto process = Process::start(runtime, program, {"devices", "-l"}, {.discard_errors = true});
    if (!process) {
        error = say(language, kAdbNotStarted, process.error().message());
        return std::nullopt;
    }
    auto result = run_to_end(runtime, process->wait());
    if (!result || !*result || (*result)->exit_code != 0) {
        error = say(language, kAdbDevicesFailed);
        return std::nullopt;
    }
    return std::move((*result)->out);
}

// The phones to set up, from adb's list: with --all every ready one, once each (its lines told
// apart by the serial numbers the phones reported), otherwise each one named, those that cannot be
// set up already failed with why. Empty once the refusal is said.
std::vector<PhoneRun> phones_to_set_up(const SetupArgs& args,
                                       const std::vector<adb::ListedDevice>& listed,
                                       const adb::SerialNumberOf& serial_number,
                                       Language language, std::ostream& err) {
    std::vector<PhoneRun> runs;
    const bool wait = !args.no_wait;
    // A phone's model is the one it names itself (its session asks); adb's list writes
    // "SM_A505F" for "SM-A505F".
    if (args.all) {
        for (const auto& lines : adb::phones_listed(listed, serial_number)) {
            const auto& phone = listed[lines.front()];
            runs.emplace_back(phone.serial, "", wait, language);
        }
        for (const auto& phone : listed) {
            if (!phone.no_serial || phone.state != "device") continue;
            err << say(language, kNoSerialOnCable,
                       phone.model.empty() ? "" : " (" + terminal_text(phone.model) + ")")
                << '\n';
        }
        if (runs.empty()) err << say(language, kNoPhoneReady) << '\n';
        return runs;
    }
    for (const auto& serial : args.phones) {
        auto it = std::find_if(listed.begin(), listed.end(),
                               [&](const auto& p) { return p.serial == serial; });
        runs.emplace_back(serial, "", wait, language);
        if (it == listed.end()) {
            runs.back().refuse(say(language, kNotConnected));
        } else if (!it->usable) {
            runs.back().refuse(say(language, kNotUsable, terminal_text(it->state)));
        }
    }
    return runs;
}

// Every phone's run at once, from the start of their sessions to the end of the last: one loop
// that takes the next message (a session's line or end, the operator's line), now and then asks
// the sessions how their runs stand, ends the sessions whose runs are over and redraws the lines.
//
// Before any run starts, each session asks its phone for its model and checks it; once every
// phone has answered, the apps whose data the setup will clear are said, and the runs start when
// the operator confirms that the customer was told (or --yes says so).
class PhonesAtOnce {
  public:
    PhonesAtOnce(Runtime& runtime, std::vector<PhoneRun> runs, std::ostream& out,
                 Language language, bool yes)
        : runtime_(runtime),
          runs_(std::move(runs)),
          children_(runs_.size()),
          display_(out, ::isatty(STDOUT_FILENO) == 1, columns_of(STDOUT_FILENO), language),
          terminal_(::isatty(STDOUT_FILENO) == 1),
          language_(language),
          yes_(yes) {}

    void start_sessions(const fs::path& exe, const Json& options);
    void read_operator_lines();
    void run();

    const std::vector<PhoneRun>& runs() const { return runs_; }
    bool interrupted() const { return interrupted_; }

  private:
    bool any_session_open() const;
    std::chrono::seconds elapsed() const;
    void cancel_every_run();
    void take(const SetupMessage& message);
    void take_session_line(std::size_t phone, const std::string& line);
    void take_session_end(std::size_t phone, std::optional<int> exit_code);
    void take_operator_line(const std::string& line);
    void ask_before_start();
    void answer_before_start(bool told);
    static bool says_yes(const std::string& typed);
    void end_waits_nobody_answers();
    void check_runs();
    void check_finishing_runs();
    void close_finished();
    void show();

    Runtime& runtime_;  // where the sessions' output is read
    std::vector<PhoneRun> runs_;
    std::vector<std::optional<SessionChild>> children_;
    // Shared with the tasks that read the sessions and with the thread that reads standard
    // input, which may outlive this call.
    std::shared_ptr<SetupQueue> queue_ = std::make_shared<SetupQueue>();
    SetupDisplay display_;
    // Set as the loop starts.
    SteadyClock::time_point started_;
    SteadyClock::time_point next_check_;
    SteadyClock::time_point next_finish_check_;
    std::map<std::size_t, SteadyClock::time_point> finishing_since_;
    std::set<std::size_t> finishing_told_;
    bool terminal_;
    Language language_;
    // Where the start stands: each phone checked, the operator asked, every run started.
    enum class Start { Checking, Asking, Started };
    Start start_ = Start::Checking;
    bool yes_;
    // A line typed (or piped) before the question came, which answers it.
    std::optional<std::string> typed_ahead_;
    Json options_;
    bool input_open_ = true;
    bool interrupted_ = false;
    std::vector<std::string> notices_;
    std::set<std::size_t> stopping_;  // sessions asked to end
};

void PhonesAtOnce::start_sessions(const fs::path& exe, const Json& options) {
    options_ = options;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].outcome() != PhoneRun::Outcome::Running) continue;
        auto child = start_session_child(runtime_, exe, i, queue_);
        if (!child) {
            runs_[i].refuse(say(language_, kSessionNotStarted, terminal_text(child.error())));
            continue;
        }
        for (const auto& request : runs_[i].first_requests(options)) child->send(request);
        children_[i] = std::move(*child);
    }
}

// Every phone has answered its check: the kept apps whose data the setup will clear are said
// per phone, as the page's finish screen says them, before anything changes on a phone. Where
// there are any, the runs start once the operator confirms that the customer was told.
void PhonesAtOnce::ask_before_start() {
    constexpr std::string_view kChats[] = {"com.whatsapp", "com.whatsapp.w4b"};
    std::vector<std::string> said;
    std::vector<std::string> unknown;
    for (const auto& run : runs_) {
        if (run.outcome() != PhoneRun::Outcome::Running) continue;
        const auto serial = terminal_text(run.serial());
        if (!run.will_clear()) {
            unknown.push_back(fmt::format("{}: {}", serial, in(language_, kClearUnknown)));
            continue;
        }
        for (const auto& app : *run.will_clear()) {
            const bool chats = std::find(std::begin(kChats), std::end(kChats), app.package) !=
                               std::end(kChats);
            said.push_back(fmt::format(
                "  {}: {}", serial,
                say(language_, chats ? kClearChats : kClearApp, terminal_text(app.name))));
        }
    }
    for (const auto& line : unknown) notices_.push_back(line);
    if (said.empty()) {
        answer_before_start(true);
        return;
    }
    std::string notice = std::string(in(language_, kClearTitle));
    for (const auto& line : said) notice += "\n" + line;
    if (yes_) {
        notices_.push_back(notice + "\n" + std::string(in(language_, kClearConfirmedByFlag)));
        answer_before_start(true);
        return;
    }
    if (typed_ahead_) {
        notices_.push_back(notice + "\n" + std::string(in(language_, kClearAsk)) + " " +
                           terminal_text(*typed_ahead_));
        answer_before_start(says_yes(*typed_ahead_));
        return;
    }
    if (!input_open_) {
        notices_.push_back(notice);
        answer_before_start(false);
        return;
    }
    notices_.push_back(notice + "\n" + std::string(in(language_, kClearAsk)));
    start_ = Start::Asking;
}

// "e", "evet", "y", "yes", as the operator's language or habit has it.
bool PhonesAtOnce::says_yes(const std::string& typed) {
    const auto answer = to_lower_ascii(trim(typed));
    return answer == "e" || answer == "evet" || answer == "y" || answer == "yes";
}

// The operator's answer (false: none, or not yes): the runs start, but for the phones whose
// kept apps would lose their data unconfirmed, which are left as they are.
void PhonesAtOnce::answer_before_start(bool told) {
    start_ = Start::Started;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        auto& run = runs_[i];
        if (!children_[i] || run.outcome() != PhoneRun::Outcome::Running || run.started()) continue;
        if (!told && run.will_clear() && !run.will_clear()->empty()) {
            run.leave_unstarted(say(language_, kClearNotConfirmed));
            continue;
        }
        children_[i]->send(run.start_request(options_));
    }
}

// The operator's lines: a waiting phone's serial tries it again.
void PhonesAtOnce::read_operator_lines() {
    std::thread input([queue = queue_] {
        std::string line;
        while (std::getline(std::cin, line)) {
            queue->push({SetupMessage::Input, 0, line, std::nullopt});
        }
        queue->push({SetupMessage::InputEnded, 0, "", std::nullopt});
    });
    input.detach();
}

void PhonesAtOnce::run() {
    started_ = SteadyClock::now();
    next_check_ = started_ + kStateCheckEvery;
    next_finish_check_ = started_;
    close_finished();
    show();
    while (any_session_open()) {
        auto message = queue_->pop_for(kMessageWait);
        if (g_interrupted && !interrupted_) cancel_every_run();
        if (message) take(*message);
        if (start_ == Start::Checking &&
            std::all_of(runs_.begin(), runs_.end(), [](const auto& run) { return run.checked(); })) {
            ask_before_start();
        }
        if (start_ == Start::Asking && !input_open_) answer_before_start(false);
        if (!input_open_) end_waits_nobody_answers();
        check_runs();
        check_finishing_runs();
        close_finished();
        show();
    }
}

bool PhonesAtOnce::any_session_open() const {
    return std::any_of(children_.begin(), children_.end(),
                       [](const auto& child) { return child && !child->ended; });
}

std::chrono::seconds PhonesAtOnce::elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - started_);
}

// Ctrl-C: every run still going is cancelled and its session asked to end.
void PhonesAtOnce::cancel_every_run() {
    interrupted_ = true;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (children_[i] && runs_[i].outcome() == PhoneRun::Outcome::Running) {
            children_[i]->send(runs_[i].cancel_request());
            stopping_.insert(i);
            children_[i]->in.reset();
        }
    }
}

void PhonesAtOnce::take(const SetupMessage& m) {
    switch (m.kind) {
        case SetupMessage::Line:
            take_session_line(m.phone, m.text);
            break;
        case SetupMessage::Ended:
            take_session_end(m.phone, m.exit_code);
            break;
        case SetupMessage::Input:
            take_operator_line(m.text);
            break;
        case SetupMessage::InputEnded:
            input_open_ = false;
            break;
    }
}

void PhonesAtOnce::take_session_line(std::size_t phone, const std::string& line) {
    for (const auto& request : runs_[phone].handle(line)) children_[phone]->send(request);
    if (auto notice = runs_[phone].take_notice()) notices_.push_back(*notice);
}

void PhonesAtOnce::take_session_end(std::size_t phone, std::optional<int> exit_code) {
    children_[phone]->ended = true;
    if (!interrupted_) runs_[phone].session_ended(exit_code);
}

void PhonesAtOnce::take_operator_line(const std::string& line) {
    auto typed = std::string(trim(line));
    // On a terminal the answer was typed below the phone lines.
    if (terminal_) display_.typed();
    if (start_ == Start::Asking) {
        answer_before_start(says_yes(typed));
        return;
    }
    if (start_ == Start::Checking) {
        if (!typed_ahead_) typed_ahead_ = typed;
        return;
    }
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].serial() != typed || !children_[i]) continue;
        for (const auto& request : runs_[i].retry()) children_[i]->send(request);
    }
}

void PhonesAtOnce::end_waits_nobody_answers() {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (!children_[i]) continue;
        for (const auto& request : runs_[i].no_one_answers()) children_[i]->send(request);
    }
}

// Now and then each session is asked whether its run still goes: a run that ended without its
// last event (the phone left and did not come back) is not waited for in vain.
void PhonesAtOnce::check_runs() {
    if (SteadyClock::now() < next_check_) return;
    next_check_ = SteadyClock::now() + kStateCheckEvery;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (!children_[i] || runs_[i].outcome() != PhoneRun::Outcome::Running ||
            !runs_[i].started()) {
            continue;
        }
        children_[i]->send(runs_[i].state_check());
    }
}

// A run past its result ends within seconds: it is asked about more often, and a wait that is
// not over soon is said once.
void PhonesAtOnce::check_finishing_runs() {
    if (SteadyClock::now() < next_finish_check_) return;
    const auto now = SteadyClock::now();
    next_finish_check_ = now + kFinishingCheckEvery;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (!children_[i] || children_[i]->ended || !runs_[i].finishing()) continue;
        children_[i]->send(runs_[i].state_check());
        auto since = finishing_since_.try_emplace(i, now).first->second;
        if (now - since > kFinishingNoticeAfter && finishing_told_.insert(i).second) {
            notices_.push_back(say(language_, kRemovingBackups, terminal_text(runs_[i].serial())));
        }
    }
}

// A phone whose run has an outcome, and whose task has ended, has its session closed: its end of
// input cancels what may still run there, and the program exits.
void PhonesAtOnce::close_finished() {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (children_[i] && runs_[i].session_may_end() && !stopping_.contains(i)) {
            stopping_.insert(i);
            children_[i]->in.reset();
        }
    }
}

void PhonesAtOnce::show() {
    display_.show(runs_, elapsed(), notices_);
    notices_.clear();
}

}  // namespace

int setup_command(const std::vector<std::string>& words, const fs::path& exe,
                  const fs::path& dir, std::ostream& out, std::ostream& err, Language language) {
    auto args = parse_setup_args(words);
    if (!args) {
        err << "tavelle-cli setup: " << args.error() << '\n' << kSetupUsage;
        return 2;
    }
    auto options = read_options(*args, language, err);
    if (!options) return 2;
    // The device list, then every phone's session, are child processes of the runtime's.
    Runtime runtime(2);
    std::string adb_error;
    auto listing = list_devices(runtime, dir, language, adb_error);
    if (!listing) {
        err << say(language, kCannotList, adb_error) << '\n';
        return 1;
    }
    const auto listed = adb::listed_devices(*listing);
    // With --all, the lines of one phone (on the cable and on Wi-Fi) are told by the serial
    // number each reports: one getprop a line, and none when adb lists one line.
    adb::SerialNumberMemory serial_numbers;
    if (args->all) {
        adb::AdbRunner runner(runtime, {.exe_dir = dir});
        run_to_end(runtime, serial_numbers.learn(runner, listed));
    }
    auto runs = phones_to_set_up(*args, listed, serial_numbers.lookup(), language, err);
    if (runs.empty()) return 1;

    PhonesAtOnce phones(runtime, std::move(runs), out, language, args->yes);
    {
        InterruptWatch interrupt;
        phones.start_sessions(exe, *options);
        phones.read_operator_lines();
        phones.run();
    }
    show_summary(out, phones.runs(), phones.interrupted(), language, columns_of(STDOUT_FILENO));
    if (phones.interrupted()) return 130;
    const auto& runs_done = phones.runs();
    const bool all_done = std::all_of(runs_done.begin(), runs_done.end(), [](const auto& run) {
        return run.outcome() == PhoneRun::Outcome::Done;
    });
    return all_done ? 0 : 1;
}

}  // namespace tavelle::console
