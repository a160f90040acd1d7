// Where the wizard keeps its things, from an environment it does not choose: arbitrary bytes as
// HOME, the four XDG variables and the executable's folder (NUL-separated). Every folder an
// installed wizard would keep or read anything in is absolute and its own (".../tavelle-wizard"),
// the system's files come last, and saying where never fails. No folder is made.
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "lib/paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    namespace fs = std::filesystem;
    const std::string text(fuzz::text_of(data, size));
    std::array<std::string, 6> parts;
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size() && at <= text.size(); ++i) {
        auto end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        parts[i] = text.substr(at, end - at);
        at = end + 1;
    }
    static constexpr std::array<const char*, 5> kNames{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                       "XDG_STATE_HOME", "XDG_CACHE_HOME"};
    tavelle::paths::Env env = [&](const char* name) -> std::optional<std::string> {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (std::string_view(name) == kNames[i] && !parts[i].empty()) return parts[i];
        }
        return std::nullopt;
    };
    // A folder that does not exist (no marker beside it): always the installed layout.
    auto exe = fs::path("/nonexistent-tavelle-fuzz") / parts[5];
    auto layout = tavelle::paths::Layout::installed(exe, tavelle::paths::xdg_homes(env));
    auto own = [](const std::optional<fs::path>& p, std::string_view last) {
        if (!p) return true;
        return p->is_absolute() && p->filename() == last;
    };
    check(own(layout.state_dir(), "tavelle-wizard"));
    check(own(layout.cache_folder(), "tavelle-wizard"));
    check(own(layout.runs_dir(), "runs"));
    check(own(layout.icon_cache_dir(), "icon_cache"));
    check(own(layout.profile_file(), "wizard_profile.json"));
    check(!layout.config_files().empty() &&
          layout.config_files().back() == "/etc/tavelle-wizard/config.json");
    check(!layout.apk_folders().empty() && layout.apk_folders().back() == "/usr/share/tavelle-wizard");
    for (const auto& f : layout.config_files()) check(f.is_absolute());
    for (const auto& f : layout.apk_folders()) check(f.is_absolute());
    auto said = tavelle::paths::describe(layout, env);
    check(said.find("  records") != std::string::npos);
    return 0;
}
