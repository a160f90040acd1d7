#include "runtime/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <span>
#include <string_view>
#include <tuple>

extern char** environ;

namespace tavelle {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

struct Process::State {
    Runtime* runtime = nullptr;
    pid_t pid = -1;
    // Opened only when the exit has to be waited for (most children have exited by the time their
    // pipes close); empty where the kernel has no pidfd, and exits are then polled.
    UniqueFd pidfd;
    UniqueFd in;  // the writing end of the child's input, until taken; empty without a pipe
    UniqueFd out;
    UniqueFd err;  // empty when standard error goes to /dev/null
    bool own_group = false;
    // Set once the exit wait is over. The pid may then belong to another process, so the
    // destructor starts no reaper.
    bool collected = false;
};

namespace {

// Owns the spawn attribute objects for the duration of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A failure here does not fail the start: -1 leaves the State without a pidfd, and wait_exit polls
// instead.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Collects the child if it has exited. True once collected.
bool try_collect(pid_t pid, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        // Zero means the child is still running, so the caller has to wait and ask again.
        if (r == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ECHILD: nothing left to collect
    }
}

// Lets a child that is ending finish: yields the processor until `done()` says it has, for at
// most a tenth of a millisecond. A child whose pipe just reached its end is exiting: it closes its
// other pipe and exits within microseconds once it has the processor again, and it often lost it
// to this very thread when the closing woke it. Where the child closed its output but runs on,
// the wait goes on through the runtime after that moment.
template <typename Done>
bool settle(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        ::sched_yield();
    }
}

// Hands each whole line of `data` to `on_line` (only the last `fresh` bytes can end one: the
// rest was searched before) and drops it; answers how many bytes went.
std::size_t hand_over_lines(std::string& data, std::size_t fresh,
                            const Process::LineHandler& on_line) {
    std::size_t start = 0;
    for (auto lf = data.find('\n', data.size() - fresh); lf != std::string::npos;
         lf = data.find('\n', start)) {
        on_line(std::string_view(data).substr(start, lf - start));
        start = lf + 1;
    }
    data.erase(0, start);
    return start;
}

// The child's pidfd, opened once it is needed. The child is not collected yet, so its pid is
// still its own.
bool watch_exit(Process::State& state) {
    if (!state.pidfd) state.pidfd = UniqueFd(open_pidfd(state.pid));
    return static_cast<bool>(state.pidfd);
}

// The descriptors one wait watches, in an epoll set of its own that the runtime watches as one
// descriptor: the pipes' reading ends, the deadline's timer and, once the pipes are closed, the
// child's exit. A child that ends closes its pipes and exits at once, and wakes the waiting task
// once for all of it, where a wait of its own for each would hand the task from thread to thread
// for each. Each member is reported once (EPOLLONESHOT) until it is armed again after a read, so
// that a pipe at its end is simply closed: a child being started at that moment holds a copy of
// the pipe until its exec, and keeps the member in the set, where a member that is reported
// whenever asked would be reported over and over.
class WaitSet {
  public:
    enum Tag : std::uint32_t { Out, Err, Exit, Deadline };

    // The set's descriptor stays its watcher's (the runtime's descriptor object owns it).
    explicit WaitSet(int set) : set_(set) {}

    std::expected<void, std::error_code> add(int fd, Tag tag) {
        return control(EPOLL_CTL_ADD, fd, tag);
    }
    // After a member was reported: report it again when it is ready.
    std::expected<void, std::error_code> arm(int fd, Tag tag) {
        return control(EPOLL_CTL_MOD, fd, tag);
    }

    // What is ready now, without waiting; nullopt when asking failed.
    std::optional<std::span<const epoll_event>> ready() {
        for (;;) {
            int n = ::epoll_wait(set_, events_.data(), static_cast<int>(events_.size()), 0);
            if (n >= 0) return std::span<const epoll_event>(events_.data(), n);
            if (errno != EINTR) return std::nullopt;
        }
    }

  private:
    std::expected<void, std::error_code> control(int op, int fd, Tag tag) {
        epoll_event event{.events = EPOLLIN | EPOLLONESHOT, .data = {.u32 = tag}};
        if (::epoll_ctl(set_, op, fd, &event) != 0) return std::unexpected(last_error());
        return {};
    }

    int set_;
    std::array<epoll_event, 4> events_{};
};

// Waits for the child's exit without blocking a thread, then collects it.
asio::awaitable<int> wait_exit(Process::State& state) {
    int status = 0;
    auto executor = co_await asio::this_coro::executor;
    if (try_collect(state.pid, status)) {
        state.collected = true;
        co_return status;
    }
    if (watch_exit(state)) {
        asio::posix::stream_descriptor watch(executor, ::dup(state.pidfd.get()));
        while (!try_collect(state.pid, status)) {
            co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::use_awaitable);
        }
    } else {
        asio::steady_timer poll(executor);
        while (!try_collect(state.pid, status)) {
            poll.expires_after(std::chrono::milliseconds(5));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }
    state.collected = true;
    co_return status;
}

// Ends a child that is not collected yet (so its pid, and the group named by it, are still its
// own), with every process in its group when it has one of its own.
void end_child(const Process::State& state) {
    ::kill(state.own_group ? -state.pid : state.pid, SIGKILL);
}

asio::awaitable<void> reap_in_background(std::shared_ptr<Process::State> state) {
    co_await wait_exit(*state);
}

// The file to run: a program without a slash is looked up on PATH, as execvp would.
std::expected<std::string, std::error_code> program_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* env_path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read-only
    auto found = find_on_path(program, env_path ? env_path : "/usr/local/bin:/usr/bin:/bin");
    if (!found) return std::unexpected(std::error_code(ENOENT, std::system_category()));
    return *found;
}

// The pipes between this process and one child: its output always, its input and its errors
// when asked for. Every end is close-on-exec, so that no other child inherits one: a child
// holding another's input open would keep that one from ever reading to its end.
struct ChildPipes {
    bool input = false;
    bool errors = false;
    UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;

    static std::expected<ChildPipes, std::error_code> open(const ProcessOptions& options) {
        ChildPipes pipes{.input = options.input_pipe, .errors = !options.discard_errors};
        if (pipes.input && !make(pipes.in_read, pipes.in_write)) {
            return std::unexpected(last_error());
        }
        if (!make(pipes.out_read, pipes.out_write)) return std::unexpected(last_error());
        if (pipes.errors && !make(pipes.err_read, pipes.err_write)) {
            return std::unexpected(last_error());
        }
        return pipes;
    }

    // The child's ends as its standard streams; /dev/null where there is no pipe.
    void hand_to_child(SpawnSetup& setup) const {
        if (input) {
            posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
        if (errors) {
            posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
        }
    }

  private:
    static bool make(UniqueFd& read_end, UniqueFd& write_end) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
        return true;
    }
};

// The child starts with default signal handling and an empty mask whatever this process set,
// in a process group of its own when asked.
void start_signals_afresh(SpawnSetup& setup, bool own_group) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr, flags);
}

}  // namespace

std::error_code output_too_long() {
    return std::make_error_code(std::errc::message_size);
}

std::optional<std::string> find_on_path(const std::string& program, const std::string& path_list) {
    std::string_view rest = path_list;
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry means the working folder: for "sh", the list ":/bin" tries "sh" and then
        // "/bin/sh".
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        struct stat st {};
        // Folders usually carry the execute bit too, so that bit alone would let a folder of the
        // same name match.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<Process, std::error_code> Process::start(Runtime& runtime, const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       const ProcessOptions& options) {
    auto path = program_path(program);
    if (!path) return std::unexpected(path.error());
    auto pipes = ChildPipes::open(options);
    if (!pipes) return std::unexpected(pipes.error());

    SpawnSetup setup;
    pipes->hand_to_child(setup);
    start_signals_afresh(setup, options.own_group);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

    auto state = std::make_shared<State>();
    state->runtime = &runtime;
    state->pid = pid;
    state->own_group = options.own_group;
    state->in = std::move(pipes->in_write);
    state->out = std::move(pipes->out_read);
    state->err = std::move(pipes->err_read);
    return Process(std::move(state));
}

Process::Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&& other) noexcept = default;

Process::~Process() {
    if (!state_ || state_->collected || state_->runtime->stopping()) return;
    // Discard the pipes and collect the child whenever it ends; it is not killed. Its input ends
    // here, so that a child reading it to its end does end.
    state_->in.reset();
    state_->out.reset();
    state_->err.reset();
    spawn_detached(*state_->runtime, reap_in_background(state_));
}

pid_t Process::pid() const {
    return state_->pid;
}

void Process::end() {
    if (state_ && !state_->collected) end_child(*state_);
}

UniqueFd Process::take_input() {
    return std::move(state_->in);
}

asio::awaitable<std::expected<ProcessResult, std::error_code>> Process::wait(
    std::size_t max_output) {
    auto done = co_await collect(max_output, nullptr, -1);
    co_return std::move(*done);
}

asio::awaitable<std::expected<ProcessResult, std::error_code>> Process::wait_lines(
    LineHandler on_line, std::size_t max_output) {
    auto done = co_await collect(max_output, &on_line, -1);
    co_return std::move(*done);
}

asio::awaitable<std::optional<std::expected<ProcessResult, std::error_code>>> Process::wait_until(
    Clock& clock, Clock::time_point deadline, std::size_t max_output, const Watch* watch) {
    if (auto alarm = clock.alarm_fd(deadline)) {
        co_return co_await collect(max_output, nullptr, alarm.get(), watch);
    }
    // A clock that gives no descriptor (a test's manual one) is raced as a sleep.
    auto finished =
        co_await (collect(max_output, nullptr, -1, watch) || clock.sleep_until(deadline));
    if (finished.index() == 1) co_return std::nullopt;
    co_return std::move(*std::get<0>(finished));
}

asio::awaitable<std::optional<std::expected<ProcessResult, std::error_code>>> Process::collect(
    std::size_t max_output, const LineHandler* on_line, int deadline, const Watch* look) {
    using Result = std::expected<ProcessResult, std::error_code>;
    auto failed = [](std::error_code ec) { return Result(std::unexpected(ec)); };
    State& state = *state_;
    auto executor = co_await asio::this_coro::executor;
    int set_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (set_fd < 0) co_return failed(last_error());
    asio::posix::stream_descriptor watch(executor, set_fd);
    WaitSet set(set_fd);
    // The pipes are this wait's: however it ends, they close with it (and leave the set), and
    // the child that may still write to them is left to the reaper.
    std::array<UniqueFd, 2> pipes{std::move(state.out), std::move(state.err)};
    std::array<std::string, 2> text;
    for (auto tag : {WaitSet::Out, WaitSet::Err}) {
        if (!pipes[tag]) continue;
        if (auto added = set.add(pipes[tag].get(), tag); !added) co_return failed(added.error());
    }
    if (deadline >= 0) {
        if (auto added = set.add(deadline, WaitSet::Deadline); !added) {
            co_return failed(added.error());
        }
    }
    // Without a pidfd the exit is looked for every 5 ms once the pipes are closed.
    asio::steady_timer poll(executor);
    bool exit_watched = false;
    // What is held at once: all that was read, less the lines handed over.
    std::size_t held = 0;
    std::array<char, 16384> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init): read into
    int status = 0;
    // Nothing is ready before the child had a moment: the first look is the wait itself (it
    // answers at once for a child that has already ended).
    bool waited = false;
    // A pipe reached its end while the other is open: the child is ending.
    bool ending = false;
    // The watch asked for the child's end.
    bool stop = false;
    // One read of a pipe the set reported; false once the child wrote more than may be kept.
    auto take = [&](WaitSet::Tag tag, bool writers_gone) -> std::expected<bool, std::error_code> {
        auto& pipe = pipes[tag];
        // A pipe whose writers are all gone never blocks a read: it is read to its end at once.
        do {
            // At most one byte past what may still be held, so that a read never takes in much
            // more.
            const std::size_t room = max_output - held;
            const std::size_t want = room >= buffer.size() ? buffer.size() : room + 1;
            ssize_t n = ::read(pipe.get(), buffer.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return std::unexpected(last_error());
            if (n == 0) {
                pipe.reset();
                return true;
            }
            if (n > 0) {
                auto& data = text[tag];
                data.append(buffer.data(), static_cast<std::size_t>(n));
                held += static_cast<std::size_t>(n);
                if (on_line && tag == WaitSet::Out) {
                    held -= hand_over_lines(data, static_cast<std::size_t>(n), *on_line);
                }
                if (held > max_output) return false;
                if (look && (*look)(Arrived{.out = text[WaitSet::Out],
                                            .err = text[WaitSet::Err],
                                            .on_err = tag == WaitSet::Err,
                                            .fresh = static_cast<std::size_t>(n)})) {
                    stop = true;
                    return true;
                }
            }
        } while (writers_gone);
        if (auto armed = set.arm(pipe.get(), tag); !armed) return std::unexpected(armed.error());
        return true;
    };
    for (;;) {
        const bool pipes_closed = !pipes[WaitSet::Out] && !pipes[WaitSet::Err];
        if (pipes_closed && !state.collected && !exit_watched &&
            settle([&] { return try_collect(state.pid, status); })) {
            state.collected = true;
        }
        if (pipes_closed && state.collected) break;
        if (pipes_closed && !exit_watched && watch_exit(state)) {
            if (auto added = set.add(state.pidfd.get(), WaitSet::Exit); !added) {
                co_return failed(added.error());
            }
            exit_watched = true;
            continue;  // it may have exited meanwhile
        }
        auto ready =
            waited ? set.ready()
                   : std::optional<std::span<const epoll_event>>(std::span<const epoll_event>());
        waited = true;
        if (ready && ready->empty() && ending) {
            ending = false;
            settle([&] {
                ready = set.ready();
                return !ready || !ready->empty();
            });
        }
        if (!ready) co_return failed(last_error());
        if (ready->empty()) {
            asio::error_code ec;
            if (!pipes_closed || exit_watched) {
                std::tie(ec) = co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                                         as_tuple(asio::use_awaitable));
            } else {
                poll.expires_after(std::chrono::milliseconds(5));
                std::tie(ec) = co_await poll.async_wait(as_tuple(asio::use_awaitable));
            }
            if (ec == asio::error::operation_aborted) throw std::system_error(ec);
            if (ec) co_return failed(std::error_code(ec.value(), std::system_category()));
            continue;
        }
        for (const auto& event : *ready) {
            const auto tag = static_cast<WaitSet::Tag>(event.data.u32);
            if (tag == WaitSet::Deadline) co_return std::nullopt;
            if (tag == WaitSet::Exit) {
                if (!state.collected && try_collect(state.pid, status)) state.collected = true;
                if (!state.collected) {
                    if (auto armed = set.arm(state.pidfd.get(), tag); !armed) {
                        co_return failed(armed.error());
                    }
                }
                continue;
            }
            if (!pipes[tag]) continue;
            auto kept = take(tag, (event.events & EPOLLHUP) != 0);
            if (!kept) co_return failed(kept.error());
            if (!pipes[tag] && (pipes[WaitSet::Out] || pipes[WaitSet::Err])) ending = true;
            if (!*kept) {
                // The child wrote more than may be kept: it is killed (not collected yet, so the
                // pid is still its own) and collected, and its pipes close, so that neither it
                // nor a process it started can keep anybody waiting on them.
                end_child(state);
                pipes = {};
                co_await wait_exit(state);
                co_return failed(output_too_long());
            }
            if (stop) {
                // Ended as the too-long one is; what it printed until then is the answer.
                end_child(state);
                pipes = {};
                status = co_await wait_exit(state);
                break;
            }
        }
    }
    ProcessResult result{.err = std::move(text[WaitSet::Err]), .stopped = stop};
    // By lines, a last piece without its line feed is no line.
    if (!on_line) result.out = std::move(text[WaitSet::Out]);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    co_return Result(std::move(result));
}

}  // namespace tavelle
