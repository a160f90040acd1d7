/*
 * Turns a window's remembered size and flags into JSON text and back, and moves that text to and
 * from disk. Loading checks the file's size, reads it whole and parses one label's entry; a
 * failure at any step comes back as a string that names the file. Saving reads the old text, swaps
 * in one label's entry and renames a finished temporary file over the old one, so a reader meets
 * either the old text or the new. Nothing is kept between calls.
 */
#include "shell/window_state.hpp"

#include "lib/file_lock.hpp"
#include "lib/paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace tavelle::shell {

using nlohmann::json;

namespace {

std::expected<int, std::string> read_side(const json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return std::unexpected(fmt::format("\"{}\" is missing", key));
    // A number written with a fraction, such as 1000.0, is refused too: the parser stores it as
    // floating point.
    if (!it->is_number_integer())
        return std::unexpected(fmt::format("\"{}\" is not a whole number", key));
    // Read wide and narrowed only after the range check: 4294968296 taken straight into a 32-bit
    // int could wrap to 1000 and pass.
    const auto value = it->get<long long>();
    if (value <= 0 || value > kMaxWindowSide)
        return std::unexpected(fmt::format("\"{}\" is out of range: {}", key, value));
    return static_cast<int>(value);
}

std::expected<bool, std::string> read_flag(const json& entry, const char* key) {
    auto it = entry.find(key);
    // Unlike a side, a flag may be absent and then counts as false; a present null, 0 or 1 is
    // still an error.
    if (it == entry.end()) return false;
    if (!it->is_boolean()) return std::unexpected(fmt::format("\"{}\" is not true or false", key));
    return it->get<bool>();
}

}  // namespace

std::expected<WindowState, std::string> parse_window_state(std::string_view text,
                                                           std::string_view label) {
    // With exceptions off, bad or empty text gives a discarded value instead of a throw.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected("not valid JSON");
    if (!doc.is_object()) return std::unexpected("not a JSON object");
    auto it = doc.find(std::string(label));
    if (it == doc.end()) return std::unexpected(fmt::format("no entry for window \"{}\"", label));
    const json& entry = *it;
    if (!entry.is_object())
        return std::unexpected(fmt::format("the entry for window \"{}\" is not an object", label));

    WindowState state;
    auto width = read_side(entry, "width");
    if (!width) return std::unexpected(width.error());
    auto height = read_side(entry, "height");
    if (!height) return std::unexpected(height.error());
    auto maximized = read_flag(entry, "maximized");
    if (!maximized) return std::unexpected(maximized.error());
    auto fullscreen = read_flag(entry, "fullscreen");
    if (!fullscreen) return std::unexpected(fullscreen.error());
    state.width = *width;
    state.height = *height;
    state.maximized = *maximized;
    state.fullscreen = *fullscreen;
    return state;
}

std::string serialize_window_state(const WindowState& state, std::string_view label,
                                   std::string_view existing) {
    json doc = json::parse(existing, nullptr, /*allow_exceptions=*/false);
    // A discarded value is not an object either, so this one test covers empty text, damaged text
    // and valid JSON of another kind.
    if (!doc.is_object()) doc = json::object();
    // Replaces the label's whole entry, so extra keys inside it are dropped, while other labels
    // stay.
    doc[std::string(label)] = {{"width", state.width},
                               {"height", state.height},
                               {"maximized", state.maximized},
                               {"fullscreen", state.fullscreen}};
    // The replace handler keeps dump from throwing when the label is not valid UTF-8.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path window_state_path(const EnvLookup& env) {
    return paths::portable_window_state(env).value_or(std::filesystem::path());
}

namespace {

std::expected<std::string, std::string> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(
            fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
    std::ostringstream text;
    // An empty file sets the fail bit on `text`, not on `in`, so it is returned as an empty string
    // and not as an error.
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
    return std::move(text).str();
}

}  // namespace

std::expected<WindowState, std::string> load_window_state(const std::filesystem::path& file,
                                                          std::string_view label) {
    // A window state file is a few hundred bytes; anything huge is not ours.
    std::error_code ec;
    // A missing file already fails here, before anything is opened.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(fmt::format("cannot read {}: {}", file.string(), ec.message()));
    if (size > 1024 * 1024) return std::unexpected(fmt::format("{} is too large", file.string()));
    auto text = read_whole(file);
    if (!text) return std::unexpected(text.error());
    auto state = parse_window_state(*text, label);
    if (!state) return std::unexpected(fmt::format("{}: {}", file.string(), state.error()));
    return state;
}

std::expected<void, std::string> save_window_state(const std::filesystem::path& file,
                                                   std::string_view label,
                                                   const WindowState& state) {
    std::error_code ec;
    const auto folder = file.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));

    // Another window may save its own entry of this file meanwhile: the read and the replace
    // happen under one lock, so neither entry is lost. Without the lock the save goes on.
    auto lock = FileLock::acquire(std::filesystem::path(file.native() + ".lock"));
    std::string existing;
    // A failed read leaves `existing` empty, which lets the first save start a new file. `lock` is
    // held until the function returns, past the rename.
    if (auto old = read_whole(file)) existing = std::move(*old);
    const std::string text = serialize_window_state(state, label, existing);

    std::string temp = (folder / (file.filename().string() + ".XXXXXX")).string();
    // Fills in the X's inside `temp`, so later messages and unlinks use the real name. The file
    // shares the target's folder because rename cannot cross file systems.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return std::unexpected(
            fmt::format("cannot create a file in {}: {}", folder.string(), std::strerror(errno)));
    auto fail = [&](const char* what) -> std::expected<void, std::string> {
        // Kept first, since close and unlink may overwrite errno.
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("cannot {} {}: {}", what, temp, std::strerror(saved)));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take fewer bytes than asked: if 100 of 150 go out, the next pass starts at
        // 100 and asks for 50.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    // Flushed before the rename, so that a power cut does not leave the final name on unfinished
    // contents.
    if (::fsync(fd) != 0) return fail("flush");
    // Does not go through `fail`, which would close the descriptor a second time and might hit one
    // another thread has just opened.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("cannot close {}: {}", temp, std::strerror(saved)));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        return std::unexpected(
            fmt::format("cannot replace {}: {}", file.string(), std::strerror(saved)));
    }
    return {};
}

}  // namespace tavelle::shell
