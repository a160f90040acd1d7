// The launcher's install cache (launcher_install_cache.json): arbitrary bytes as the file. What it
// reads is written and read back unchanged; a file it cannot read reads as empty.
#include "fuzz_check.hpp"
#include "launcher/launcher.hpp"
#include "lib/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const auto file = fuzz::scratch() / "install_cache.json";
    const auto copy = fuzz::scratch() / "install_cache_copy.json";
    fuzz::write(file, fuzz::text_of(data, size));
    auto cache = tavelle::launcher::read_install_cache(file);
    for (const auto& [serial, fingerprint] : cache) {
        check(tavelle::is_valid_utf8(serial) && tavelle::is_valid_utf8(fingerprint));
    }
    // Written whole through a synced temporary file: only worth it for a cache with entries.
    if (cache.empty()) return 0;
    tavelle::launcher::write_install_cache(copy, cache);
    check(tavelle::launcher::read_install_cache(copy) == cache);
    return 0;
}
