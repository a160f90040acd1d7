#pragma once
// The one place that starts adb. Every phone operation is an adb command line run here under a
// caller's time-out; the answer is the captured output text or a Turkish error text. Whether the
// command did what was asked is for the caller to read from the text: adb often exits 0 on failure.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adb/link_keeper.hpp"

#include "runtime/process.hpp"
#include "runtime/task.hpp"

namespace tavelle::adb {

// Output text, or the error text shown to the operator unchanged.
using AdbResult = std::expected<std::string, std::string>;

class AdbRunner {
  public:
    struct Options {
        // Folder of the running executable; `platform-tools/adb` there wins over PATH.
        std::filesystem::path exe_dir;
        // PATH list for finding a bare `adb`; the process's PATH when unset.
        std::optional<std::string> search_path;
    };

    AdbRunner(Runtime& runtime, Options options);

    // `platform-tools/adb` beside the executable if it exists, else the bare name "adb". Worked
    // out anew on every call, so a folder added while the program runs is used from then on.
    std::string locate_adb() const;
    // The file run_adb would start: locate_adb's answer, a bare name looked up on PATH. nullopt
    // when there is none.
    std::optional<std::string> resolve_adb() const;

    // `max_output`: the most bytes of the child's output kept; an answer that is longer is the
    // error kOutputTooLong (the child is ended). A call whose answer is known to be small asks
    // for less. A call still running at `timeout_secs` is the error kCommandTimedOut, once its
    // adb and every process adb started have been ended.
    asio::awaitable<AdbResult> run_adb(std::optional<std::string> serial,
                                       std::vector<std::string> args, std::uint64_t timeout_secs,
                                       std::size_t max_output = Process::kMaxOutputBytes);
    // One device shell command line, interpreted by the phone's shell.
    asio::awaitable<AdbResult> adb_shell(std::string serial, std::string command_line,
                                         std::uint64_t timeout_secs,
                                         std::size_t max_output = Process::kMaxOutputBytes);
    // adb_shell for work that can lose its last waiter: an abort of the awaiting task also ends
    // the adb child (SIGTERM; adb then closes its stream and the phone hangs up the line's shell),
    // where every other call leaves it to finish on its own.
    asio::awaitable<AdbResult> adb_shell_ended_on_abort(
        std::string serial, std::string command_line, std::uint64_t timeout_secs,
        std::size_t max_output = Process::kMaxOutputBytes);
    // One device, arguments kept apart.
    asio::awaitable<AdbResult> adb_device(std::string serial, std::vector<std::string> args,
                                          std::uint64_t timeout_secs);
    // Copies a file from the phone and returns its contents as UTF-8 text (time-out 300 s); a
    // file larger than the output limit is not read (kOutputTooLong).
    asio::awaitable<AdbResult> pull_text(std::string serial, std::string remote_path);

    Runtime& runtime() { return runtime_; }

    // While the hold lives, a command to `serial` that adb answers with "not found" (its server
    // does not know the phone) waits for `keeper` to bring the phone back, then goes again. Every
    // server start adb prints, whatever the command, is told to every keeper. adb's own server
    // lines never reach a caller's output.
    using KeeperHold = std::shared_ptr<void>;
    [[nodiscard]] KeeperHold keep_linked(std::string serial, std::shared_ptr<LinkKeeper> keeper);
    // The keeper of `serial`, or null.
    std::shared_ptr<LinkKeeper> keeper_for(const std::string& serial) const;

  private:
    struct Keepers;

    asio::awaitable<AdbResult> run(std::optional<std::string> serial,
                                   std::vector<std::string> args, std::uint64_t timeout_secs,
                                   bool end_on_abort, std::size_t max_output);
    asio::awaitable<AdbResult> run_once(const std::optional<std::string>& serial,
                                        const std::vector<std::string>& args,
                                        std::uint64_t timeout_secs, bool end_on_abort,
                                        std::size_t max_output, bool& unknown_device);

    Runtime& runtime_;
    Options options_;
    std::shared_ptr<Keepers> keepers_;
};

// An argument list. g++ 12 rejects a braced list of string literals passed straight into a
// coroutine call, so call sites build the list with this. (The same compiler also miscompiles a
// co_await inside an if condition: await into a variable, then test it.)
template <typename... S>
std::vector<std::string> argv(S&&... parts) {
    return std::vector<std::string>{std::string(std::forward<S>(parts))...};
}

// Builds the output text from what the child printed and how it ended.
std::string output_text(const ProcessResult& result);

}  // namespace tavelle::adb
