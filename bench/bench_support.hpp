#pragma once
// Shared by the benchmarks: the bare cost of a child process, and small statistics.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/fd.hpp"

extern char** environ;

namespace bench {

// `--smoke` asks for one short pass through every row. The test command runs each benchmark so,
// to prove that it still runs; the figures of such a pass mean nothing.
inline bool smoke(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--smoke") return true;
    return false;
}

// Of an even count, the mean of the two middle values.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// The baseline: posix_spawn with two pipes, both read to the end, then waitpid.
inline void spawn_directly(const char* program) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    tavelle::UniqueFd out_r(out[0]), out_w(out[1]), err_r(err[0]), err_w(err[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    out_w.reset();
    err_w.reset();
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        poll(fds, 2, -1);
        for (auto& f : fds) {
            if (f.fd >= 0 && (f.revents & (POLLIN | POLLHUP))) {
                if (read(f.fd, buffer, sizeof buffer) <= 0) {
                    f.fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace bench
