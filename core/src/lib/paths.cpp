#include "lib/paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/core_texts.hpp"
#include "lib/files.hpp"

namespace tavelle::paths {

namespace fs = std::filesystem;

namespace {

// The XDG base directory rules ignore a variable that is empty or not an absolute path.
std::optional<fs::path> absolute_folder(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> home_or(const Env& env, const char* variable, const char* under_home) {
    if (auto set = absolute_folder(env(variable))) return set;
    if (auto home = absolute_folder(env("HOME"))) return *home / under_home;
    return std::nullopt;
}

std::optional<fs::path> under(const std::optional<fs::path>& folder, std::string_view name) {
    if (!folder) return std::nullopt;
    return *folder / name;
}

// Makes `folder` and its missing parents, each 0700 (what the XDG rules ask of a base directory
// the program makes, and the wizard's own folders hold customers' names). An existing folder keeps
// its mode. Answers whether `folder` now is a folder this process may write into.
bool make_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (folder.has_parent_path() && folder.parent_path() != folder)
            (void)make_private_folder(folder.parent_path());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (!fs::is_directory(folder, ec)) return false;
    }
    // access() answers for a read-only mount and for the folder's mode bits alike.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string shown(const fs::path& path, const Env& env) {
    std::string text = path.string();
    if (auto home = absolute_folder(env("HOME"))) {
        std::string prefix = home->string();
        while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
        if (prefix != "/" && text.starts_with(prefix + "/")) text = "~" + text.substr(prefix.size());
    }
    return text;
}

std::string folder_text(const std::optional<fs::path>& folder, const Env& env) {
    return folder ? shown(*folder, env) + "/" : std::string("(none)");
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Homes xdg_homes(const Env& env) {
    return {.config = home_or(env, "XDG_CONFIG_HOME", ".config"),
            .data = home_or(env, "XDG_DATA_HOME", ".local/share"),
            .state = home_or(env, "XDG_STATE_HOME", ".local/state"),
            .cache = home_or(env, "XDG_CACHE_HOME", ".cache")};
}

Layout::Layout(const fs::path& portable_folder) {
    if (portable_folder.empty()) return;
    exe_dir_ = portable_folder;
    // config.json beside the executable, or one or two folders up (a build folder's parent).
    fs::path folder = portable_folder;
    for (int level = 0; level < 3; ++level) {
        config_files_.push_back(folder / kConfigFile);
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    apk_folders_.push_back(portable_folder);
    state_ = portable_folder;
    cache_ = portable_folder;
}

Layout::Layout(const std::optional<fs::path>& portable_folder)
    : Layout(portable_folder.value_or(fs::path())) {}

Layout Layout::installed(fs::path exe_dir, const Homes& homes) {
    Layout layout;
    layout.mode_ = Mode::Installed;
    layout.exe_dir_ = std::move(exe_dir);
    layout.config_home_ = under(homes.config, kAppFolder);
    layout.data_home_ = under(homes.data, kAppFolder);
    if (layout.config_home_) layout.config_files_.push_back(*layout.config_home_ / kConfigFile);
    layout.config_files_.push_back(fs::path(kSystemConfigFolder) / kConfigFile);
    if (layout.data_home_) layout.apk_folders_.push_back(*layout.data_home_);
    layout.apk_folders_.emplace_back(kSystemDataFolder);
    layout.state_ = under(homes.state, kAppFolder);
    layout.cache_ = under(homes.cache, kAppFolder);
    layout.window_state_ = under(layout.state_, kWindowStateFile);
    return layout;
}

Layout Layout::locate(const std::optional<fs::path>& exe_dir, const Env& env) {
    bool portable = false;
    if (exe_dir && !exe_dir->empty()) {
        std::error_code ec;
        portable = fs::exists(*exe_dir / kConfigFile, ec) || fs::exists(*exe_dir / kPortableMarker, ec);
    }
    if (!portable) return installed(exe_dir.value_or(fs::path()), xdg_homes(env));
    Layout layout(*exe_dir);
    layout.window_state_ = portable_window_state(env);
    return layout;
}

std::optional<fs::path> portable_window_state(const Env& env) {
    // The window's size as the shell always kept it: in its per-user data folder.
    return under(under(xdg_homes(env).data, kShellDataFolder), kWindowStateFile);
}

fs::path adb_beside(const fs::path& exe_dir) {
    if (exe_dir.empty()) return {};
    return exe_dir / "platform-tools" / "adb";
}

fs::path Layout::adb_beside() const {
    return paths::adb_beside(exe_dir_);
}

std::optional<fs::path> Layout::helper_apk() const {
    for (const auto& folder : apk_folders_) {
        std::error_code ec;
        auto file = folder / kHelperApk;
        if (fs::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

std::optional<fs::path> Layout::state_dir() const {
    return state_usable_ ? state_ : std::nullopt;
}

std::optional<fs::path> Layout::profile_file() const {
    return under(state_dir(), kProfileFile);
}

std::optional<fs::path> Layout::install_cache_file() const {
    return under(state_dir(), kInstallCacheFile);
}

std::optional<fs::path> Layout::runs_dir() const {
    return under(state_dir(), kRunsFolder);
}

std::optional<fs::path> Layout::icon_cache_dir() const {
    return cache_usable_ ? under(cache_, kIconCacheFolder) : std::nullopt;
}

std::optional<fs::path> Layout::window_state_file() const {
    if (mode_ == Mode::Installed && !state_usable_) return std::nullopt;
    return window_state_;
}

std::vector<std::string> Layout::prepare() {
    if (mode_ != Mode::Installed) return {};
    std::vector<std::string> said;
    if (!state_) {
        state_usable_ = false;
        said.push_back(std::string(texts::kNoHomeFolder));
    } else if (!make_private_folder(*state_)) {
        state_usable_ = false;
        said.push_back(fmt::format(fmt::runtime(texts::kStateFolderUnusable), state_->string()));
    }
    if (!cache_) {
        cache_usable_ = false;  // without a home the state notice has said it all
    } else if (!make_private_folder(*cache_)) {
        cache_usable_ = false;
        said.push_back(fmt::format(fmt::runtime(texts::kCacheFolderUnusable), cache_->string()));
    }
    // Where the operator puts a config.json and the APKs: made so that they are there to be
    // found; the wizard itself never writes in them, so a failure there changes nothing.
    if (config_home_) (void)make_private_folder(*config_home_);
    if (data_home_) (void)make_private_folder(*data_home_);
    problems_ = said;
    return said;
}

Layout locate_this_program() {
    return Layout::locate(executable_dir(), process_env);
}

std::string describe(const Layout& layout, const Env& env) {
    auto list = [&](const std::vector<fs::path>& paths, bool folders) {
        std::string text;
        for (const auto& p : paths) {
            if (!text.empty()) text += ", else ";
            text += shown(p, env) + (folders ? "/" : "");
        }
        return text.empty() ? std::string("(none)") : text;
    };
    std::string out;
    if (layout.mode() == Mode::Portable) {
        out += layout.exe_dir().empty()
                   ? "No folder of its own: nothing is kept.\n"
                   : fmt::format("A portable folder ({} beside the program holds config.json or a "
                                 "file named portable):\n",
                                 folder_text(layout.exe_dir(), env));
    } else {
        out += "Installed (no config.json and no file named portable beside the program), by the "
               "XDG base directories:\n";
    }
    auto row = [&](std::string_view what, const std::string& where) {
        out += fmt::format("  {:<18}{}\n", what, where);
    };
    row("records", folder_text(under(layout.state_folder(), kRunsFolder), env));
    row("profile, caches", folder_text(layout.state_folder(), env) + " (" +
                               std::string(kProfileFile) + ", " + std::string(kInstallCacheFile) +
                               ")");
    row("icon cache", folder_text(under(layout.cache_folder(), kIconCacheFolder), env));
    if (auto window = layout.window_state_file(); window || layout.mode() == Mode::Installed)
        row("window size", window ? shown(*window, env) : std::string("(not kept)"));
    row("config.json", list(layout.config_files(), false));
    row("launcher APK", list(layout.apk_folders(), true) + " (any *.apk; orphan-helper.apk too)");
    row("adb", layout.exe_dir().empty()
                   ? std::string("adb on PATH")
                   : shown(layout.adb_beside(), env) + ", else adb on PATH");
    for (const auto& problem : layout.problems()) out += "  ! " + problem + "\n";
    return out;
}

}  // namespace tavelle::paths
