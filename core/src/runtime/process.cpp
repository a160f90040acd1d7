#include "runtime/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace tavelle {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

struct Process::State {
    Runtime* runtime = nullptr;
    pid_t pid = -1;
    UniqueFd pidfd;  // empty where the kernel has no pidfd; then exits are polled
    UniqueFd in;     // the writing end of the child's input, until taken; empty without a pipe
    UniqueFd out;
    UniqueFd err;  // empty when standard error goes to /dev/null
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
        if (r == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ECHILD: nothing left to collect
    }
}

// What both pipes of one wait may hold at once, shared by their two readers (which run on the
// waiting task's strand, one step at a time): all they read, less the lines handed over.
struct OutputBudget {
    std::size_t max;
    std::size_t held = 0;
    bool spent = false;
    pid_t pid;
    std::array<asio::posix::stream_descriptor*, 2> pipes{};

    // At most one byte past what may still be held, so that a read never takes in much more.
    std::size_t next_read(std::size_t buffer_size) const {
        const std::size_t room = max - held;
        return room >= buffer_size ? buffer_size : room + 1;
    }

    // The child wrote more than may be kept: it is killed and both pipes are closed, so that
    // neither it nor a process it started can keep a reader waiting.
    void overflow() {
        spent = true;
        ::kill(pid, SIGKILL);  // not collected yet, so the pid is still this child's
        for (auto* pipe : pipes) {
            asio::error_code ignored;
            pipe->close(ignored);
        }
    }
};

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

// Reads one pipe to its end: everything it carried, or with `on_line` each whole line handed over
// as it arrives and "" at the end (a last piece without its line feed stays counted as held). A
// pipe that is not open (standard error sent to /dev/null) carries "".
asio::awaitable<std::expected<std::string, std::error_code>> read_to_end(
    asio::posix::stream_descriptor& pipe, OutputBudget& budget,
    const Process::LineHandler* on_line = nullptr) {
    std::string data;
    if (!pipe.is_open()) co_return data;
    std::array<char, 16384> buffer{};
    for (;;) {
        if (budget.spent) co_return std::unexpected(output_too_long());
        auto [ec, n] = co_await pipe.async_read_some(
            asio::buffer(buffer.data(), budget.next_read(buffer.size())),
            as_tuple(asio::use_awaitable));
        if (budget.spent) co_return std::unexpected(output_too_long());
        data.append(buffer.data(), n);
        budget.held += n;
        if (on_line) budget.held -= hand_over_lines(data, n, *on_line);
        if (budget.held > budget.max) {
            budget.overflow();
            co_return std::unexpected(output_too_long());
        }
        if (ec == asio::error::eof) co_return on_line ? std::string() : data;
        if (ec == asio::error::operation_aborted) throw std::system_error(ec);
        if (ec) co_return std::unexpected(std::error_code(ec.value(), std::system_category()));
    }
}

// Waits for the child's exit without blocking a thread, then collects it.
asio::awaitable<int> wait_exit(Process::State& state) {
    int status = 0;
    auto executor = co_await asio::this_coro::executor;
    if (state.pidfd) {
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
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        struct stat st {};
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
    state->pidfd = UniqueFd(open_pidfd(pid));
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

UniqueFd Process::take_input() {
    return std::move(state_->in);
}

asio::awaitable<std::expected<ProcessResult, std::error_code>> Process::wait(
    std::size_t max_output) {
    co_return co_await collect(max_output, nullptr);
}

asio::awaitable<std::expected<ProcessResult, std::error_code>> Process::wait_lines(
    LineHandler on_line, std::size_t max_output) {
    co_return co_await collect(max_output, &on_line);
}

asio::awaitable<std::expected<ProcessResult, std::error_code>> Process::collect(
    std::size_t max_output, const LineHandler* on_line) {
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out(executor, state_->out.release());
    asio::posix::stream_descriptor err(executor);
    if (state_->err) err.assign(state_->err.release());
    OutputBudget budget{.max = max_output, .pid = state_->pid, .pipes = {&out, &err}};
    auto [out_text, err_text] =
        co_await (read_to_end(out, budget, on_line) && read_to_end(err, budget));
    int status = co_await wait_exit(*state_);
    if (!out_text) co_return std::unexpected(out_text.error());
    if (!err_text) co_return std::unexpected(err_text.error());
    ProcessResult result{.out = std::move(*out_text), .err = std::move(*err_text)};
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    co_return result;
}

}  // namespace tavelle
