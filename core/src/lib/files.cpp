#include "lib/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "runtime/fd.hpp"

namespace tavelle {

namespace {
}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    std::string data;
    std::array<char, 65536> buffer{};
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0) return data;
        if (n < 0) {
            // A signal before any byte was read is no failure: the same read is made again.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view contents) {
    // A name of its own per call: two wizards, or two threads of one, writing the same file at
    // once never write into each other's temporary file.
    static std::atomic<unsigned long> calls{0};
    auto temp = path;
    // The first call in process 4242 for `a.json` writes `a.json.tmp-4242-0`, the next one
    // `a.json.tmp-4242-1`.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(calls.fetch_add(1));
    {
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) return std::unexpected(last_error());
        std::string_view rest = contents;
        while (!rest.empty()) {
            ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                // Kept before unlink, which may overwrite errno.
                auto ec = last_error();
                ::unlink(temp.c_str());
                return std::unexpected(ec);
            }
            // write may take fewer bytes than offered: if 4 of 10 go out, the next round offers
            // the other 6.
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // The block above has closed the descriptor by now, so the rename moves a file this call no
    // longer writes to.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto ec = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    return {};
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace tavelle
