#pragma once
// One setup at a time per phone on this computer. A run holds a kernel lock (flock) on a file
// named after the phone's identity (the serial number the phone itself reports, so that a phone
// that returns under another address is still the same phone) and one named after the serial it
// was started on, which is what the device search can check without asking the phone. The locks
// end with the descriptor: a wizard that dies leaves no phone locked.
//
// Every wizard of the computer, whoever started it and however (the desktop, sudo, cron, ssh),
// uses the same folder, found without looking at the session's environment: /run/lock, which is
// root's, sticky and writable by all (else /tmp). Its files may belong to other users: reading
// is enough to lock. A lock that cannot be taken refuses the start; no run goes on unlocked.
//
// With the shop's database set, a run also holds the phone across the shop's computers: a
// PostgreSQL advisory lock keyed by the phone's identity, on a connection of its own held for the
// whole run (it ends with the connection, as the file lock ends with the descriptor), and a row
// that names the computer holding it, so that a refused start can say who has the phone.
//
// Within one program the same phone's lock is shared, not refused: a new start on the phone the
// program's own run is on replaces that run, as it always has.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file_lock.hpp"
#include "shopdb/settings.hpp"

namespace tavelle::provision {

class PhoneLocks {
  public:
    // Held while any of its holders lives.
    struct Held;
    using Hold = std::vector<std::shared_ptr<Held>>;

    enum class Refusal {
        Busy,      // another program holds the phone
        Unusable,  // the folder or a lock file cannot be used: nothing is locked
    };

    // `dir` empty refuses every lock.
    explicit PhoneLocks(std::filesystem::path dir);

    // TAVELLE_LOCK_DIR when set (tests); else shared_dir().
    static std::filesystem::path default_dir();
    // The folder every wizard of this computer uses: /run/lock when it is root's, sticky and
    // writable by all; else /tmp. The same for every user and environment.
    static std::filesystem::path shared_dir();

    // Why a folder with this type and mode, owned by `owner`, must not hold locks of the user
    // `me`; nullopt when it may. Accepted: a real folder (not a link), owned by root or by `me`,
    // and either writable by its owner alone or sticky (nobody removes another user's files).
    static std::optional<std::string_view> folder_fault(mode_t mode, uid_t owner, uid_t me);

    const std::filesystem::path& dir() const { return dir_; }

    // Whether the folder can hold locks now (made when missing: sticky and writable by all). Said
    // on standard error when it cannot.
    bool usable();

    // The phone's locks for `identity` (may be empty) and `serial`.
    std::expected<Hold, Refusal> take(std::string_view identity, std::string_view serial);

    // Why the shop's lock was not taken.
    struct ShopRefusal {
        // Another computer holds the phone (`holder` names it, empty when no name was left);
        // else the database could not be asked.
        bool busy = false;
        std::string holder;
    };
    // The phone's lock across the shop's computers. Blocks (each step bounded): for the blocking
    // workers. Within one program a phone already held is shared, as with the file locks.
    std::expected<std::shared_ptr<Held>, ShopRefusal> take_shop(const shopdb::Settings& settings,
                                                                std::string_view identity,
                                                                std::string_view serial);

    // Whether another program is setting up the phone at `serial` now.
    bool busy_elsewhere(std::string_view serial);
    // Whether any run, this program's or another's, is on the phone at `serial` now.
    bool in_use(std::string_view serial);

    // The lock file of a key: "<dir>/tavelle-wizard-<kind>-<16 hex digits>.lock".
    std::filesystem::path file_for(std::string_view kind, std::string_view key) const;

  private:
    std::expected<std::shared_ptr<Held>, Refusal> take_one(int folder, const std::string& name);

    std::filesystem::path dir_;
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Held>> held_;
    std::map<std::string, std::weak_ptr<Held>> shop_held_;
};

}  // namespace tavelle::provision
