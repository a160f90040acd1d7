#include "console/setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "console/phone_run.hpp"
#include "console/session_children.hpp"
#include "console/setup_display.hpp"
#include "console/setup_options.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "runtime/fd.hpp"

extern char** environ;

namespace tavelle::console {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::atomic<bool> g_interrupted{false};

void on_interrupt(int) {
    g_interrupted = true;
}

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
        err << "tavelle-cli setup: " << args.error() << '\n' << kSetupUsage;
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
    auto shared_queue = std::make_shared<SetupQueue>();
    SetupQueue& queue = *shared_queue;
    std::vector<std::optional<SessionChild>> children(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].outcome() != PhoneRun::Outcome::Running) continue;
        auto child = start_session_child(exe, i, queue);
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
            shared_queue->push({SetupMessage::Input, 0, line, std::nullopt});
        }
        shared_queue->push({SetupMessage::InputEnded, 0, "", std::nullopt});
    });
    input.detach();

    SetupDisplay display(out, ::isatty(STDOUT_FILENO) == 1);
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
                case SetupMessage::Line:
                    for (const auto& request : runs[m.phone].handle(m.text)) {
                        children[m.phone]->send(request);
                    }
                    if (auto notice = runs[m.phone].take_notice()) notices.push_back(*notice);
                    break;
                case SetupMessage::Ended:
                    children[m.phone]->ended = true;
                    if (children[m.phone]->reader.joinable()) children[m.phone]->reader.join();
                    if (!interrupted) runs[m.phone].session_ended(m.exit_code);
                    break;
                case SetupMessage::Input: {
                    auto typed = std::string(trim(m.text));
                    for (std::size_t i = 0; i < runs.size(); ++i) {
                        if (runs[i].serial() != typed || !children[i]) continue;
                        for (const auto& request : runs[i].retry()) children[i]->send(request);
                    }
                    break;
                }
                case SetupMessage::InputEnded:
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
