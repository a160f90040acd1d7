// Feeds arbitrary text to the readers of the launcher's exports (the app list and the
// configuration) and sorts what the app list gives, as the listing does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto apps = tavelle::launcher::parse_app_export(text)) {
        for (const auto& app : *apps) {
            if (app.pkg.empty()) __builtin_trap();
            if (app.icon && !app.icon->starts_with("data:image/png;base64,")) __builtin_trap();
        }
        tavelle::launcher::finish_app_list(*apps);
    }
    (void)tavelle::launcher::parse_config_export(text);
    return 0;
}
