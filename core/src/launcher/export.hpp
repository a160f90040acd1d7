#pragma once
// What the launcher exports, read strictly: its app list ("exported_apps.json") and its current
// configuration ("exported_config.json"). Pure functions, no phone; a text that is not exactly
// the expected shape reads as nothing, never as a partial list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::launcher {

// One app as the page shows it.
struct AppEntry {
    std::string pkg;
    // The label when the export has a non-empty one, else the package name.
    std::string name;
    bool known = true;
    // "data:image/png;base64,..." when the export carried an icon.
    std::optional<std::string> icon;
};

// The launcher writes a JSON array of objects, e.g.
//   [{"package":"com.whatsapp","label":"WhatsApp","icon":"iVBORw0KGgo..."},
//    {"package":"com.android.chrome","label":null}]
// `package` is required; `label` and `icon` may be missing or null; other keys are ignored. A key
// given twice in any object, a value of another type, or anything after the array makes the
// whole text unreadable (nullopt). Elements whose package is empty are dropped; white space inside
// the icon's Base64 (a launcher may wrap it) is removed. File order is kept.
std::optional<std::vector<AppEntry>> parse_app_export(std::string_view text);

// Drops the launcher itself, the system UI and the store, then sorts by the name's full Unicode
// lower-case form compared byte by byte, keeping file order among equal names.
void finish_app_list(std::vector<AppEntry>& apps);

// The configuration export: {"allowedPackages": ["com.a", "com.b"], ...}. A missing key is the
// empty list; other keys are ignored; anything else unreadable gives nullopt.
std::optional<std::vector<std::string>> parse_config_export(std::string_view text);

}  // namespace tavelle::launcher
