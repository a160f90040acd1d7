#pragma once
// Where the wizard finds and keeps its things. Every "where is X" question has its answer here,
// and nothing else builds a path for a file the wizard reads or keeps.
//
// Two layouts:
//   portable   the folder beside the executable holds `config.json` or a file named `portable`:
//              everything is found and kept in that folder (config.json also one or two folders
//              up), as an unpacked folder on a USB stick or a build folder has it. The window's
//              size is kept in $XDG_DATA_HOME/com.tavelle.wizard/.window-state.json.
//   installed  otherwise (the wizard in /usr/bin, which nobody may write), by the XDG base
//              directories:
//                config.json       $XDG_CONFIG_HOME/tavelle-wizard/, then /etc/tavelle-wizard/
//                the APKs          $XDG_DATA_HOME/tavelle-wizard/, then /usr/share/tavelle-wizard/
//                profile, install cache, window state, runs/
//                                  $XDG_STATE_HOME/tavelle-wizard/
//                icon_cache/       $XDG_CACHE_HOME/tavelle-wizard/
//              A variable that is unset, empty or not an absolute path stands for its default
//              under $HOME (~/.config, ~/.local/share, ~/.local/state, ~/.cache). The wizard's own
//              folders are made 0700 when missing; one that cannot be made or written is said
//              once, and the wizard then keeps nothing there, as a wizard without a folder did.
// adb is `platform-tools/adb` beside the executable in both, else `adb` on PATH.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::paths {

inline constexpr std::string_view kAppFolder = "tavelle-wizard";
inline constexpr std::string_view kPortableMarker = "portable";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kProfileFile = "wizard_profile.json";
inline constexpr std::string_view kInstallCacheFile = "launcher_install_cache.json";
inline constexpr std::string_view kWindowStateFile = ".window-state.json";
inline constexpr std::string_view kIconCacheFolder = "icon_cache";
inline constexpr std::string_view kRunsFolder = "runs";
inline constexpr std::string_view kHelperApk = "orphan-helper.apk";
inline constexpr std::string_view kSystemConfigFolder = "/etc/tavelle-wizard";
inline constexpr std::string_view kSystemDataFolder = "/usr/share/tavelle-wizard";
// The portable layout's window state lives in the shell's per-user folder, named after the
// application's identifier.
inline constexpr std::string_view kShellDataFolder = "com.tavelle.wizard";

enum class Mode { Portable, Installed };

// Reads one environment variable; nullopt when it is unset.
using Env = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The XDG base directories of one user, each nullopt when neither its variable nor HOME gives an
// absolute folder.
struct Homes {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> state;
    std::optional<std::filesystem::path> cache;
};
Homes xdg_homes(const Env& env);

class Layout {
  public:
    // No folder at all: nothing is found or kept, adb comes from PATH.
    Layout() = default;
    // A portable folder (the folder of the executable, in tests any folder): everything in it.
    // An empty path is no folder. Implicit, so that a folder can be handed wherever a layout is
    // asked for.
    Layout(const std::filesystem::path& portable_folder);            // NOLINT(google-explicit-*)
    Layout(const std::optional<std::filesystem::path>& portable_folder);  // NOLINT(google-explicit-*)
    Layout(std::nullopt_t) {}                                         // NOLINT(google-explicit-*)

    // The layout of a program in `exe_dir` (nullopt: unknown), decided by the marker files
    // beside it. Reads the environment through `env`; makes no folder.
    static Layout locate(const std::optional<std::filesystem::path>& exe_dir, const Env& env);
    // The installed layout for these homes, whatever lies beside `exe_dir`.
    static Layout installed(std::filesystem::path exe_dir, const Homes& homes);

    Mode mode() const { return mode_; }
    // The executable's folder (adb's platform-tools/ is looked for there); empty when unknown.
    const std::filesystem::path& exe_dir() const { return exe_dir_; }
    // adb beside the executable: `platform-tools/adb`; empty without a folder.
    std::filesystem::path adb_beside() const;

    // The config.json files to try, in order; the first that reads and parses wins.
    const std::vector<std::filesystem::path>& config_files() const { return config_files_; }
    // The folders that hold the launcher APK and orphan-helper.apk, in the order they are tried.
    const std::vector<std::filesystem::path>& apk_folders() const { return apk_folders_; }
    // orphan-helper.apk in the first of those folders that has it as a file; nullopt when none.
    std::optional<std::filesystem::path> helper_apk() const;

    // The folder of the profile, the install cache, the window state (installed) and runs/;
    // nullopt when there is none or it cannot be used.
    std::optional<std::filesystem::path> state_dir() const;
    std::optional<std::filesystem::path> profile_file() const;
    std::optional<std::filesystem::path> install_cache_file() const;
    std::optional<std::filesystem::path> runs_dir() const;
    std::optional<std::filesystem::path> icon_cache_dir() const;
    // Where the window's size is remembered; nullopt: it is not.
    std::optional<std::filesystem::path> window_state_file() const;

    // Installed layout only: makes the wizard's folders that are missing (0700, parents too) and
    // checks that the state and cache folders can be written. A folder that cannot be used is
    // then answered as none, and its notice (a core text, Turkish) is returned, for the caller
    // to say once. A portable layout is left as it is (its folder is used as it always was).
    std::vector<std::string> prepare();
    // The notices `prepare` gave.
    const std::vector<std::string>& problems() const { return problems_; }

    // Where the state and caches would go even when they cannot be used: for saying so.
    const std::optional<std::filesystem::path>& state_folder() const { return state_; }
    const std::optional<std::filesystem::path>& cache_folder() const { return cache_; }

  private:
    Mode mode_ = Mode::Portable;
    std::filesystem::path exe_dir_;
    std::vector<std::filesystem::path> config_files_;
    std::vector<std::filesystem::path> apk_folders_;
    std::optional<std::filesystem::path> state_;
    std::optional<std::filesystem::path> cache_;
    std::optional<std::filesystem::path> window_state_;
    std::optional<std::filesystem::path> config_home_;  // installed: made for the operator
    std::optional<std::filesystem::path> data_home_;
    bool state_usable_ = true;
    bool cache_usable_ = true;
    std::vector<std::string> problems_;
};

// The portable layout's window state: $XDG_DATA_HOME/com.tavelle.wizard/.window-state.json, with
// ~/.local/share for an unset or relative XDG_DATA_HOME; nullopt without an absolute folder.
std::optional<std::filesystem::path> portable_window_state(const Env& env);

// `platform-tools/adb` in `exe_dir`; empty for an empty folder.
std::filesystem::path adb_beside(const std::filesystem::path& exe_dir);

// The layout of the running program: its executable's folder and the process environment.
Layout locate_this_program();

// What `tavelle-cli help` and the settings panel say: one line per thing, "~" for the home
// folder, e.g. "  records          ~/.local/state/tavelle-wizard/runs/".
std::string describe(const Layout& layout, const Env& env);

}  // namespace tavelle::paths
