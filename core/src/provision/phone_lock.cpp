#include "provision/phone_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/run_log.hpp"
#include "shopdb/store.hpp"

namespace tavelle::provision {

namespace fs = std::filesystem;

struct PhoneLocks::Held {
    std::optional<FileLock> lock;
    std::optional<shopdb::PhoneClaim> claim;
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

std::string file_name(std::string_view kind, std::string_view key) {
    return fmt::format("tavelle-wizard-{}-{:016x}.lock", kind, stable_hash(key));
}

// The folder, open and checked, so that the lock files are made in the folder that was checked
// even if its name is changed meanwhile. A missing folder is made sticky and writable by all,
// whatever the umask, for every user's wizard.
std::expected<UniqueFd, std::string> open_folder(const fs::path& dir) {
    if (dir.empty()) return std::unexpected(std::string("no folder for the locks"));
    bool made = ::mkdir(dir.c_str(), 0700) == 0;
    if (!made && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(dir.parent_path(), ec);
        made = ::mkdir(dir.c_str(), 0700) == 0;
    }
    if (!made && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(std::string("not a folder"));
        return std::unexpected(std::string(std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (made && info.st_uid == ::geteuid()) {
        if (::fchmod(folder.get(), 01777) != 0 || ::fstat(folder.get(), &info) != 0) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
    }
    if (auto fault = PhoneLocks::folder_fault(info.st_mode, info.st_uid, ::geteuid())) {
        return std::unexpected(std::string(*fault));
    }
    return folder;
}

}  // namespace

PhoneLocks::PhoneLocks(fs::path dir) : dir_(std::move(dir)) {}

fs::path PhoneLocks::default_dir() {
    if (const char* own = std::getenv("TAVELLE_LOCK_DIR"); own && *own) return own;
    return shared_dir();
}

fs::path PhoneLocks::shared_dir() {
    struct stat info {};
    if (::lstat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
        (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0) {
        return "/run/lock";
    }
    return "/tmp";
}

std::optional<std::string_view> PhoneLocks::folder_fault(mode_t mode, uid_t owner, uid_t me) {
    if (!S_ISDIR(mode)) return "not a folder";
    if (owner != 0 && owner != me) return "another user's folder";
    // Others could remove a lock file and make a new one: two wizards would each hold a lock.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0 && (mode & S_ISVTX) == 0) {
        return "others may change it and it is not sticky";
    }
    return std::nullopt;
}

fs::path PhoneLocks::file_for(std::string_view kind, std::string_view key) const {
    return dir_ / file_name(kind, key);
}

bool PhoneLocks::usable() {
    std::lock_guard lock(mutex_);
    auto folder = open_folder(dir_);
    if (!folder) run_log::note("phoneLock", {{"folder", dir_.string()}, {"error", folder.error()}});
    return folder.has_value();
}

std::expected<std::shared_ptr<PhoneLocks::Held>, PhoneLocks::Refusal> PhoneLocks::take_one(
    int folder, const std::string& name) {
    auto& slot = held_[name];
    if (auto mine = slot.lock()) return mine;
    // Another wizard's device search holds the lock for a moment to look (see busy_elsewhere):
    // a few short tries tell that moment from a run.
    auto taken = FileLock::try_acquire_at(folder, name);
    for (int tries = 1; tries < 5 && taken && !*taken; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        taken = FileLock::try_acquire_at(folder, name);
    }
    if (!taken) {
        run_log::note("phoneLock",
                      {{"file", (dir_ / name).string()}, {"error", taken.error().message()}});
        return std::unexpected(Refusal::Unusable);
    }
    if (!*taken) return std::unexpected(Refusal::Busy);
    auto held = std::make_shared<Held>(Held{.lock = std::move(**taken), .claim = std::nullopt});
    slot = held;
    return held;
}

std::expected<PhoneLocks::Hold, PhoneLocks::Refusal> PhoneLocks::take(std::string_view identity,
                                                                      std::string_view serial) {
    std::lock_guard lock(mutex_);
    auto folder = open_folder(dir_);
    if (!folder) {
        run_log::note("phoneLock", {{"folder", dir_.string()}, {"error", folder.error()}});
        return std::unexpected(Refusal::Unusable);
    }
    Hold hold;
    for (const auto& name : {identity.empty() ? std::string() : file_name("phone", identity),
                             file_name("serial", serial)}) {
        if (name.empty()) continue;
        auto one = take_one(folder->get(), name);
        if (!one) return std::unexpected(one.error());  // what was taken is let go with `hold`
        hold.push_back(std::move(*one));
    }
    return hold;
}

std::expected<std::shared_ptr<PhoneLocks::Held>, PhoneLocks::ShopRefusal> PhoneLocks::take_shop(
    const shopdb::Settings& settings, std::string_view identity, std::string_view serial) {
    const std::string key(identity);
    {
        std::lock_guard lock(mutex_);
        if (auto mine = shop_held_[key].lock()) return mine;
    }
    // Not under the mutex: it waits on the network (bounded by the connection's time-out).
    auto claim = shopdb::PhoneClaim::take(settings, identity, serial);
    if (!claim) {
        if (!claim.error().busy) {
            run_log::note("shopLockUnreachable", {{"reason", claim.error().failure.reason}});
        }
        return std::unexpected(
            ShopRefusal{.busy = claim.error().busy, .holder = claim.error().holder});
    }
    std::lock_guard lock(mutex_);
    // Two starts of this program on one phone at once: the first one's claim serves both.
    if (auto mine = shop_held_[key].lock()) return mine;
    auto held = std::make_shared<Held>(Held{.lock = std::nullopt, .claim = std::move(*claim)});
    shop_held_[key] = held;
    return held;
}

bool PhoneLocks::busy_elsewhere(std::string_view serial) {
    std::lock_guard lock(mutex_);
    auto folder = open_folder(dir_);
    // A folder that cannot hold locks shows no phone as busy; a start on it is refused.
    if (!folder) return false;
    auto name = file_name("serial", serial);
    if (auto mine = held_.find(name); mine != held_.end() && !mine->second.expired()) return false;
    // A shared lock only looks: it fails while a run holds the file, and never keeps a run out
    // for more than this moment.
    auto probe = FileLock::try_acquire_at(folder->get(), name, FileLock::Mode::Shared);
    return probe && !*probe;
}

bool PhoneLocks::in_use(std::string_view serial) {
    {
        std::lock_guard lock(mutex_);
        auto mine = held_.find(file_name("serial", serial));
        if (mine != held_.end() && !mine->second.expired()) return true;
    }
    return busy_elsewhere(serial);
}

}  // namespace tavelle::provision
