#pragma once
// Kernel file locks (flock) for what several wizards on one computer share: a lock is held by an
// open descriptor and is gone when the descriptor is closed, also when the process dies, so a
// crashed wizard never leaves a phone or a file locked.
//
// A lock file is opened for reading only, never through a link, and never created over one: a
// file another user made is locked as well as one's own, and a new file is made readable by all
// whatever the umask, so that every user's wizard can lock it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "runtime/fd.hpp"

namespace tavelle {

class FileLock {
  public:
    enum class Mode { Exclusive, Shared };

    // Waits until the lock on `path` (created when missing) is held.
    static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path);
    // The lock when nobody else holds it; nullopt when another descriptor does.
    static std::expected<std::optional<FileLock>, std::error_code> try_acquire(
        const std::filesystem::path& path, Mode mode = Mode::Exclusive);
    // The same for the file `name` in the folder open as `folder`.
    static std::expected<std::optional<FileLock>, std::error_code> try_acquire_at(
        int folder, const std::string& name, Mode mode = Mode::Exclusive);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    // Lets the lock go now rather than at destruction.
    void reset() { fd_.reset(); }

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace tavelle
