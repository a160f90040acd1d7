// The launcher's install cache beside the wizard: which APK file (by size and modification time)
// each phone last got, so that a phone that already has it is only checked. Shared by every
// wizard on this computer, so read and rewritten whole under a lock.
#include <nlohmann/json.hpp>

#include "launcher/launcher.hpp"
#include "lib/file_lock.hpp"
#include "lib/files.hpp"
#include "lib/json_strict.hpp"

namespace tavelle::launcher {

namespace fs = std::filesystem;

std::map<std::string, std::string> read_install_cache(const fs::path& file) {
    std::map<std::string, std::string> cache;
    auto text = read_file(file);
    if (!text) return cache;
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed->is_object()) return cache;
    for (auto& [serial, fingerprint] : parsed->items()) {
        if (!fingerprint.is_string()) return {};
        cache.emplace(serial, fingerprint.get<std::string>());
    }
    return cache;
}

void remember_install(const fs::path& file, const std::string& serial,
                      const std::string& fingerprint) {
    // Other wizards on this computer update the same cache: the read and the write happen under
    // one lock, so no wizard's entry is lost to another's older copy. Without the lock (its file
    // cannot be made) the update still happens, as it did before locks.
    auto lock = FileLock::acquire(fs::path(file.native() + ".lock"));
    auto cache = read_install_cache(file);
    cache[serial] = fingerprint;
    write_install_cache(file, cache);
}

void write_install_cache(const fs::path& file, const std::map<std::string, std::string>& cache) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [serial, fingerprint] : cache) object[serial] = fingerprint;
    // Replaced whole through a temporary file: a crash mid-write never leaves half a cache.
    (void)write_file_atomic(file, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tavelle::launcher
