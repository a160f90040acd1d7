/*
 * Turns flock calls into FileLock values that own their descriptor. Both entry points open the
 * path anew, so two calls on one path compete with each other even inside one process. When
 * locking fails, the descriptor is closed as the function returns.
 */
#include "lib/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tavelle {

namespace {

std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and so keeping the
    // lock alive; O_NOFOLLOW makes a symbolic link at `path` an error.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
    return fd;
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(fd.error());
    while (::flock(fd->get(), LOCK_EX) != 0) {
        // A signal can end the wait early without the lock; only that case tries again.
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return FileLock(std::move(*fd));
}

std::expected<std::optional<FileLock>, std::error_code> FileLock::try_acquire(
    const std::filesystem::path& path, Mode mode) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(fd.error());
    const int kind = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
    while (::flock(fd->get(), kind | LOCK_NB) != 0) {
        // Held elsewhere is an answer, not an error: the expected has a value and the optional
        // inside is empty.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return std::optional<FileLock>(FileLock(std::move(*fd)));
}

}  // namespace tavelle
