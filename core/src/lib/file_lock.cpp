#include "lib/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace tavelle {

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// Made new (then readable by all, whatever the umask), else opened as it is. O_CREAT is not used
// on a file that exists: in a sticky folder the kernel refuses it for another user's file. A name
// removed between the two opens is tried again.
std::expected<UniqueFd, std::error_code> open_lock_file(int folder, const char* name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd made(::openat(folder, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0644));
        if (made) {
            if (::fchmod(made.get(), 0644) != 0) return std::unexpected(last_error());
            return made;
        }
        if (errno != EEXIST) return std::unexpected(last_error());
        // O_NONBLOCK: a FIFO in its place does not hold the open up; it is refused below.
        UniqueFd found(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!found) {
            if (errno == ENOENT) continue;
            return std::unexpected(last_error());
        }
        struct stat info {};
        if (::fstat(found.get(), &info) != 0) return std::unexpected(last_error());
        if (!S_ISREG(info.st_mode)) {
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        return found;
    }
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path) {
    return open_lock_file(AT_FDCWD, path.c_str());
}

// Whether the lock was taken; false when another descriptor holds it.
std::expected<bool, std::error_code> lock_now(const UniqueFd& fd, FileLock::Mode mode) {
    const int kind = mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX;
    while (::flock(fd.get(), kind | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return true;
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
    return try_acquire_at(AT_FDCWD, path.string(), mode);
}

std::expected<std::optional<FileLock>, std::error_code> FileLock::try_acquire_at(
    int folder, const std::string& name, Mode mode) {
    auto fd = open_lock_file(folder, name.c_str());
    if (!fd) return std::unexpected(fd.error());
    auto taken = lock_now(*fd, mode);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return std::optional<FileLock>();
    return std::optional<FileLock>(FileLock(std::move(*fd)));
}

}  // namespace tavelle
