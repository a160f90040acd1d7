#pragma once
// One setup at a time per phone on this computer. A run holds a kernel lock (flock) on a file
// named after the phone's identity (the serial number the phone itself reports, so that a phone
// that returns under another address is still the same phone) and one named after the serial it
// was started on, which is what the device search can check without asking the phone. The locks
// live in a folder every wizard of this user shares, and end with the descriptor: a wizard that
// dies leaves no phone locked.
//
// Within one program the same phone's lock is shared, not refused: a new start on the phone the
// program's own run is on replaces that run, as it always has.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file_lock.hpp"

namespace tavelle::provision {

class PhoneLocks {
  public:
    // Held while any of its holders lives.
    struct Held;
    using Hold = std::vector<std::shared_ptr<Held>>;

    // `dir` empty: no locking at all (the folder could not be found).
    explicit PhoneLocks(std::filesystem::path dir);

    // TAVELLE_LOCK_DIR when set; else "$XDG_RUNTIME_DIR/tavelle-wizard"; else
    // "/tmp/tavelle-wizard-<uid>". Created on first use, private to the user.
    static std::filesystem::path default_dir();

    // The phone's locks for `identity` (may be empty) and `serial`; nullopt when another program
    // holds either. A lock whose file cannot be made is left out (said once on standard error):
    // the run goes on as it would without locks.
    std::optional<Hold> take(std::string_view identity, std::string_view serial);

    // Whether another program is setting up the phone at `serial` now.
    bool busy_elsewhere(std::string_view serial);

    // The lock file of a key: "<dir>/phone-<16 hex digits>.lock".
    std::filesystem::path file_for(std::string_view kind, std::string_view key) const;

  private:
    std::optional<std::shared_ptr<Held>> take_one(const std::filesystem::path& file);
    bool ready_dir();

    std::filesystem::path dir_;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::weak_ptr<Held>> held_;
    bool dir_checked_ = false;
    bool dir_usable_ = false;
};

}  // namespace tavelle::provision
