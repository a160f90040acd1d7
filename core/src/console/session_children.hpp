#pragma once
// The phones' sessions in `tavelle-cli setup`: one `tavelle-cli --session` child a phone, started
// through the runtime's process layer in a process group of its own (the terminal's Ctrl-C
// reaches only this program, which ends every run in order). Its requests are written to its
// standard input; its output lines, its end and the operator's lines all arrive in one queue that
// the setup reads from its own thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/fd.hpp"

namespace tavelle {
class Runtime;
}

namespace tavelle::console {

// What the setup waits for: a line or the end of a phone's session, a line the operator typed or
// the end of their input.
struct SetupMessage {
    enum Kind { Line, Ended, Input, InputEnded } kind;
    std::size_t phone = 0;
    std::string text;
    std::optional<int> exit_code;
};

class SetupQueue {
  public:
    void push(SetupMessage m);
    // The next message, or nullopt when none comes within `wait`.
    std::optional<SetupMessage> pop_for(std::chrono::milliseconds wait);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SetupMessage> items_;
};

// One `tavelle-cli --session` child as the setup sees it: the input its requests are written to,
// and whether its end has come. Its output lines and its end arrive as messages.
struct SessionChild {
    UniqueFd in;
    bool ended = false;

    // Writes one request line; a child that is gone is not written to (its end comes as a
    // message of its own).
    void send(const std::string& line);
};

// Starts `exe --session` for the phone at `index`. A task on `runtime` reads its output while it
// runs: each line, and at last its end with its exit code (none when a signal ended it), goes to
// `queue` as a message naming that index.
std::expected<SessionChild, std::string> start_session_child(Runtime& runtime,
                                                             const std::filesystem::path& exe,
                                                             std::size_t index,
                                                             std::shared_ptr<SetupQueue> queue);

}  // namespace tavelle::console
