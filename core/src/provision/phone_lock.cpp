#include "provision/phone_lock.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <cstdlib>

#include "lib/run_log.hpp"

namespace tavelle::provision {

namespace fs = std::filesystem;

struct PhoneLocks::Held {
    FileLock lock;
};

namespace {

// FNV-1a: the same name for the same key in every program and version.
std::uint64_t stable_hash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

PhoneLocks::PhoneLocks(fs::path dir) : dir_(std::move(dir)) {}

fs::path PhoneLocks::default_dir() {
    if (const char* own = std::getenv("TAVELLE_LOCK_DIR"); own && *own) return own;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return fs::path(runtime) / "tavelle-wizard";
    }
    return fs::temp_directory_path() / fmt::format("tavelle-wizard-{}", ::getuid());
}

fs::path PhoneLocks::file_for(std::string_view kind, std::string_view key) const {
    return dir_ / fmt::format("{}-{:016x}.lock", kind, stable_hash(key));
}

// The folder is made private to this user; one that is not a real folder of this user (another
// user's, or a link planted in /tmp) is not used.
bool PhoneLocks::ready_dir() {
    if (dir_checked_) return dir_usable_;
    dir_checked_ = true;
    if (dir_.empty()) return false;
    std::error_code ec;
    fs::create_directories(dir_.parent_path(), ec);
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        run_log::note("phoneLock", {{"folder", dir_.string()}, {"error", std::strerror(errno)}});
        return false;
    }
    struct stat info {};
    if (::lstat(dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        run_log::note("phoneLock", {{"folder", dir_.string()},
                                    {"error", "not a folder of this user; phones are not locked"}});
        return false;
    }
    dir_usable_ = true;
    return true;
}

std::optional<std::shared_ptr<PhoneLocks::Held>> PhoneLocks::take_one(const fs::path& file) {
    auto& slot = held_[file];
    if (auto mine = slot.lock()) return mine;
    // Another wizard's device search holds the lock for a moment to look (see busy_elsewhere):
    // a few short tries tell that moment from a run.
    auto taken = FileLock::try_acquire(file);
    for (int tries = 1; tries < 5 && taken && !*taken; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        taken = FileLock::try_acquire(file);
    }
    if (!taken) {
        run_log::note("phoneLock", {{"file", file.string()}, {"error", taken.error().message()}});
        return std::shared_ptr<Held>();  // cannot lock: go on without
    }
    if (!*taken) return std::nullopt;
    auto held = std::make_shared<Held>(Held{std::move(**taken)});
    slot = held;
    return held;
}

std::optional<PhoneLocks::Hold> PhoneLocks::take(std::string_view identity,
                                                 std::string_view serial) {
    std::lock_guard lock(mutex_);
    if (!ready_dir()) return Hold{};
    Hold hold;
    for (const auto& file : {identity.empty() ? fs::path() : file_for("phone", identity),
                             file_for("serial", serial)}) {
        if (file.empty()) continue;
        auto one = take_one(file);
        if (!one) return std::nullopt;  // what was taken is let go with `hold`
        if (*one) hold.push_back(std::move(*one));
    }
    return hold;
}

bool PhoneLocks::busy_elsewhere(std::string_view serial) {
    std::lock_guard lock(mutex_);
    if (!ready_dir()) return false;
    auto file = file_for("serial", serial);
    if (auto mine = held_.find(file); mine != held_.end() && !mine->second.expired()) return false;
    // A shared lock only looks: it fails while a run holds the file, and never keeps a run out
    // for more than this moment.
    auto probe = FileLock::try_acquire(file, FileLock::Mode::Shared);
    return probe && !*probe;
}

}  // namespace tavelle::provision
