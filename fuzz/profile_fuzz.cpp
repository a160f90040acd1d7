// The profile store (wizard_profile.json): arbitrary bytes as the stored file. A profile it loads
// is saved and loaded again unchanged, and what it saves is one strict JSON object.
#include "fuzz_check.hpp"
#include "lib/json_strict.hpp"
#include "lib/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const auto dir = fuzz::scratch() / "profile";
    std::filesystem::create_directories(dir);
    tavelle::ProfileStore store(dir);
    store.clear();
    fuzz::write(dir / "wizard_profile.json", fuzz::text_of(data, size));
    auto loaded = store.load();
    if (!loaded) return 0;
    store.save(*loaded);
    auto again = store.load();
    check(again && *again == *loaded);
    nlohmann::json parsed;
    std::string error;
    check(tavelle::parse_json_strict(tavelle::serialize_profile(*loaded), parsed, error) &&
          parsed.is_object());
    return 0;
}
