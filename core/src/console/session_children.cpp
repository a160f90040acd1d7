#include "console/session_children.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace tavelle::console {

namespace fs = std::filesystem;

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
        if (n <= 0) return;  // the child is gone: its end is noticed by the reader
        done += static_cast<std::size_t>(n);
    }
}

std::expected<SessionChild, std::string> start_session_child(const fs::path& exe, std::size_t index,
                                                             SetupQueue& queue) {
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

    SessionChild child;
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
                queue.push({SetupMessage::Line, index, pending.substr(0, newline), std::nullopt});
                pending.erase(0, newline + 1);
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::optional<int> code;
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
        queue.push({SetupMessage::Ended, index, "", code});
    });
    return child;
}

}  // namespace tavelle::console
