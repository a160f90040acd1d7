#pragma once
// Child processes with piped output that never block a runtime thread. On Linux the child's exit
// is watched through a pidfd registered with the runtime, and only then collected with a
// non-blocking waitpid. Standard input is always /dev/null: `adb shell` forwards its own input to
// the phone and never closes it, so an inherited terminal or request stream would be swallowed.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/fd.hpp"
#include "runtime/task.hpp"

namespace tavelle {

struct ProcessResult {
    std::string out;
    std::string err;
    // Exit code, or nullopt when a signal ended the child.
    std::optional<int> exit_code;
};

class Process {
  public:
    // Starts `program` with `args` (argv[1..]). A program without a slash is looked up on PATH.
    // The child inherits the environment and working folder.
    static std::expected<Process, std::error_code> start(Runtime& runtime,
                                                         const std::string& program,
                                                         const std::vector<std::string>& args);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    // A child that has not been collected is handed to a background reaper; it is never killed.
    ~Process();

    pid_t pid() const;

    // Reads both pipes to their end and waits for the exit. An abort of the awaiting task leaves
    // the child running; it is reaped in the background once it exits.
    // At most `max_output` bytes of both streams together are kept. A child that writes more is
    // killed, its pipes are closed (so that nothing it left behind can block on them either),
    // and the answer is output_too_long().
    asio::awaitable<std::expected<ProcessResult, std::error_code>> wait(
        std::size_t max_output = kMaxOutputBytes);

    // What wait() keeps of a child's output unless told otherwise: far above any answer the
    // wizard reads (package lists, account dumps, icon streams), far below what would hurt.
    static constexpr std::size_t kMaxOutputBytes = std::size_t{64} << 20;

    struct State;

  private:
    explicit Process(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The error of a wait() whose child wrote more than it may keep.
std::error_code output_too_long();

// Resolves a program name the way execvp would, against `path_list` (a PATH value).
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_list);

}  // namespace tavelle
