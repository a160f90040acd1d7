#include "console/session_children.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "runtime/process.hpp"
#include "runtime/task.hpp"

namespace tavelle::console {

namespace fs = std::filesystem;

namespace {

// The session's output, a line at a time into the queue, until it ends; then its exit code.
asio::awaitable<std::optional<int>> read_session(Process process, std::size_t index,
                                                 std::shared_ptr<SetupQueue> queue) {
    auto result = co_await process.wait_lines([&](std::string_view line) {
        queue->push({SetupMessage::Line, index, std::string(line), std::nullopt});
    });
    // Output that could not be read (a line beyond the limit ends the child) is an end like a
    // signal's.
    co_return result ? result->exit_code : std::nullopt;
}

}  // namespace

void SetupQueue::push(SetupMessage m) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(m));
    }
    ready_.notify_one();
}

std::optional<SetupMessage> SetupQueue::pop_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
    auto m = std::move(items_.front());
    items_.pop_front();
    return m;
}

void SessionChild::send(const std::string& line) {
    if (!in) return;
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(in.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the child is gone: its end comes from the task that reads it
        done += static_cast<std::size_t>(n);
    }
}

std::expected<SessionChild, std::string> start_session_child(Runtime& runtime, const fs::path& exe,
                                                             std::size_t index,
                                                             std::shared_ptr<SetupQueue> queue) {
    // Its diagnostics go to its run's record; here they would tear the phone lines apart. In a
    // group of its own it does not get the terminal's Ctrl-C: this program cancels its run and
    // ends its session in order.
    auto process = Process::start(runtime, exe.string(), {"--session"},
                                  {.input_pipe = true, .discard_errors = true, .own_group = true});
    if (!process) return std::unexpected(process.error().message());
    SessionChild child;
    child.in = process->take_input();
    spawn(runtime, read_session(std::move(*process), index, queue),
          [queue, index](TaskOutcome<std::optional<int>> exit_code) {
              queue->push({SetupMessage::Ended, index, "",
                           exit_code ? *exit_code : std::optional<int>()});
          });
    return child;
}

}  // namespace tavelle::console
