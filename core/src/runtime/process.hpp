#pragma once
// Child processes with piped output that never block a runtime thread. A wait watches the
// child's pipes, its deadline and, once the pipes are closed, its exit (a pidfd) as one epoll set
// registered with the runtime, and collects the child with a non-blocking waitpid. Standard input is /dev/null unless a pipe is asked for: `adb shell`
// forwards its own input to the phone and never closes it, so an inherited terminal or request
// stream would be swallowed.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/fd.hpp"
#include "runtime/task.hpp"

namespace tavelle {

struct ProcessResult {
    std::string out;
    std::string err;
    // Exit code, or nullopt when a signal ended the child.
    std::optional<int> exit_code;
    // The wait's watch ended the child: `out` and `err` hold what it had printed until then.
    bool stopped = false;
};

// How a child is started, beyond its program and arguments.
struct ProcessOptions {
    // Standard input a pipe whose writing end take_input() hands over (the child reads to its end
    // once that end is closed); otherwise /dev/null.
    bool input_pipe = false;
    // Standard error to /dev/null instead of a pipe, for a child that writes diagnostics nobody
    // reads for as long as it runs; the wait then answers `err` empty.
    bool discard_errors = false;
    // A process group of its own: the terminal's Ctrl-C, sent to the foreground group, does not
    // reach the child, and whoever started it decides how it ends.
    bool own_group = false;
};

class Process {
  public:
    // Starts `program` with `args` (argv[1..]). A program without a slash is looked up on PATH.
    // The child inherits the environment and working folder.
    static std::expected<Process, std::error_code> start(Runtime& runtime,
                                                         const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const ProcessOptions& options = {});

    Process(Process&&) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    // A child that has not been collected is handed to a background reaper; it is never killed.
    ~Process();

    pid_t pid() const;

    // Ends the child at once (SIGKILL, to its whole process group when it has one of its own)
    // unless it has been collected already; the wait that gave up on it, or the reaper, collects
    // it. For a child a wait_until gave up on: left running, it would carry its command out
    // behind its caller's back.
    void end();

    // The writing end of the child's standard input (started with input_pipe); empty otherwise
    // and after the first call. Writes to it block while the pipe is full: write from a thread of
    // your own, not a runtime thread. A Process dropped with its input still here closes it.
    UniqueFd take_input();

    // Reads both pipes to their end and waits for the exit. An abort of the awaiting task leaves
    // the child running; it is reaped in the background once it exits.
    // At most `max_output` bytes of both streams together are kept. A child that writes more is
    // killed, its pipes are closed (so that nothing it left behind can block on them either),
    // and the answer is output_too_long().
    asio::awaitable<std::expected<ProcessResult, std::error_code>> wait(
        std::size_t max_output = kMaxOutputBytes);

    // Like wait(), but standard output goes to `on_line` a line at a time while the child runs,
    // each line without its '\n' (a '\r' before it stays); a last piece without one is no line
    // and is dropped. `on_line` runs on the waiting task's strand. The result's `out` stays empty.
    // `max_output` bounds what is held at once: standard error and the line not yet ended.
    using LineHandler = std::function<void(std::string_view line)>;
    asio::awaitable<std::expected<ProcessResult, std::error_code>> wait_lines(
        LineHandler on_line, std::size_t max_output = kMaxOutputBytes);

    // Looks at the output each time more of it arrives: both streams as read so far, which one
    // grew (`on_err`) and by how many bytes at its end (`fresh`). True ends the child at once
    // (SIGKILL, to its whole process group when it has one of its own) and the wait answers what
    // was read until then, with `stopped` set. It runs on the waiting task's strand, once per
    // read: keep it to a look at the fresh bytes.
    struct Arrived {
        std::string_view out;
        std::string_view err;
        bool on_err;
        std::size_t fresh;
    };
    using Watch = std::function<bool(const Arrived&)>;

    // Like wait(), but gives up once `clock` reads `deadline`: nullopt then, and the child is left
    // running (end() ends it), to be reaped in the background once it exits (as after an abort).
    // A `watch` may end the child before.
    asio::awaitable<std::optional<std::expected<ProcessResult, std::error_code>>> wait_until(
        Clock& clock, Clock::time_point deadline, std::size_t max_output = kMaxOutputBytes,
        const Watch* watch = nullptr);

    // What wait() keeps of a child's output unless told otherwise: far above any answer the
    // wizard reads (package lists, account dumps, icon streams), far below what would hurt.
    static constexpr std::size_t kMaxOutputBytes = std::size_t{64} << 20;

    struct State;

  private:
    explicit Process(std::shared_ptr<State> state);
    // Every wait: reads the pipes to their end (standard output whole, or by lines to
    // `on_line`) and collects the child; nullopt once `deadline` (a descriptor that becomes
    // readable then, or -1) is readable first.
    asio::awaitable<std::optional<std::expected<ProcessResult, std::error_code>>> collect(
        std::size_t max_output, const LineHandler* on_line, int deadline,
        const Watch* watch = nullptr);
    std::shared_ptr<State> state_;
};

// The error of a wait() whose child wrote more than it may keep.
std::error_code output_too_long();

// Resolves a program name the way execvp would, against `path_list` (a PATH value).
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_list);

}  // namespace tavelle
