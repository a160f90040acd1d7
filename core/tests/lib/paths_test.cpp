// Where the wizard finds and keeps each of its things: a portable folder, or an installed wizard's
// XDG folders, made 0700 when missing; a folder that cannot be made or written is said once and
// nothing is kept there; a wizard in a read-only folder keeps its records in $XDG_STATE_HOME.

#include "lib/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "lib/core_texts.hpp"
#include "support/test_support.hpp"

namespace tavelle::paths {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A test's whole world under one folder: the program's folder, a home and the XDG folders.
struct World {
    TempDir root;
    fs::path exe = root / "opt/wizard";
    fs::path home = root / "home/ayse";
    fs::path xdg = root / "xdg";
    std::map<std::string, std::string> vars;

    World() { fs::create_directories(exe); }

    Env env() const {
        return [vars = vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
    // A path written with the world's names put back: EXE, HOME, XDG, ROOT; "-" for none.
    std::string name(const std::optional<fs::path>& path) const {
        if (!path) return "-";
        std::string text = path->string();
        for (const auto& [folder, token] : {std::pair{exe.string(), "EXE"},
                                            std::pair{home.string(), "HOME"},
                                            std::pair{xdg.string(), "XDG"},
                                            std::pair{root.path().string(), "ROOT"}}) {
            if (text.starts_with(folder)) return token + text.substr(folder.size());
        }
        return text;
    }
};

enum class Marker { None, Config, Portable };
enum class Vars { HomeOnly, AllXdg, RelativeXdg, NoHome };
// Which folder cannot be used: none, the state home (a plain file stands where the folder
// should be: no one, root included, can make a folder there), or the cache home.
enum class Broken { Nothing, StateHome, CacheHome };

struct Case {
    const char* name;
    Marker marker;
    Vars vars;
    Broken broken;
    // Expected, with the world's names: first config.json tried, first APK folder, then the
    // profile, install cache, window state, records and icon cache; "-" for none.
    std::string config, apks, profile, install_cache, window, runs, icons;
    int problems;
};

const Case kCases[] = {
    {"portable by config.json: everything beside the program, the window size as before",
     Marker::Config, Vars::HomeOnly, Broken::Nothing, "EXE/config.json", "EXE",
     "EXE/wizard_profile.json", "EXE/launcher_install_cache.json",
     "HOME/.local/share/com.tavelle.wizard/.window-state.json", "EXE/runs", "EXE/icon_cache", 0},
    {"portable by a file named portable, XDG set: the XDG folders hold only the window size",
     Marker::Portable, Vars::AllXdg, Broken::Nothing, "EXE/config.json", "EXE",
     "EXE/wizard_profile.json", "EXE/launcher_install_cache.json",
     "XDG/data/com.tavelle.wizard/.window-state.json", "EXE/runs", "EXE/icon_cache", 0},
    {"portable with a broken state home: nothing changes, nothing is said", Marker::Portable,
     Vars::AllXdg, Broken::StateHome, "EXE/config.json", "EXE", "EXE/wizard_profile.json",
     "EXE/launcher_install_cache.json", "XDG/data/com.tavelle.wizard/.window-state.json",
     "EXE/runs", "EXE/icon_cache", 0},
    {"installed, only HOME: the defaults under it", Marker::None, Vars::HomeOnly,
     Broken::Nothing, "HOME/.config/tavelle-wizard/config.json",
     "HOME/.local/share/tavelle-wizard", "HOME/.local/state/tavelle-wizard/wizard_profile.json",
     "HOME/.local/state/tavelle-wizard/launcher_install_cache.json",
     "HOME/.local/state/tavelle-wizard/.window-state.json",
     "HOME/.local/state/tavelle-wizard/runs", "HOME/.cache/tavelle-wizard/icon_cache", 0},
    {"installed, every XDG variable set", Marker::None, Vars::AllXdg, Broken::Nothing,
     "XDG/config/tavelle-wizard/config.json", "XDG/data/tavelle-wizard",
     "XDG/state/tavelle-wizard/wizard_profile.json",
     "XDG/state/tavelle-wizard/launcher_install_cache.json",
     "XDG/state/tavelle-wizard/.window-state.json", "XDG/state/tavelle-wizard/runs",
     "XDG/cache/tavelle-wizard/icon_cache", 0},
    {"installed, relative XDG variables are ignored", Marker::None, Vars::RelativeXdg,
     Broken::Nothing, "HOME/.config/tavelle-wizard/config.json",
     "HOME/.local/share/tavelle-wizard", "HOME/.local/state/tavelle-wizard/wizard_profile.json",
     "HOME/.local/state/tavelle-wizard/launcher_install_cache.json",
     "HOME/.local/state/tavelle-wizard/.window-state.json",
     "HOME/.local/state/tavelle-wizard/runs", "HOME/.cache/tavelle-wizard/icon_cache", 0},
    {"installed, no home at all: the system's files only, nothing kept, said once",
     Marker::None, Vars::NoHome, Broken::Nothing, "/etc/tavelle-wizard/config.json",
     "/usr/share/tavelle-wizard", "-", "-", "-", "-", "-", 1},
    {"installed, the state home cannot be made: no records, the icon cache still kept",
     Marker::None, Vars::AllXdg, Broken::StateHome, "XDG/config/tavelle-wizard/config.json",
     "XDG/data/tavelle-wizard", "-", "-", "-", "-", "XDG/cache/tavelle-wizard/icon_cache", 1},
    {"installed, the cache home cannot be made: records kept, icons only in memory",
     Marker::None, Vars::AllXdg, Broken::CacheHome, "XDG/config/tavelle-wizard/config.json",
     "XDG/data/tavelle-wizard", "XDG/state/tavelle-wizard/wizard_profile.json",
     "XDG/state/tavelle-wizard/launcher_install_cache.json",
     "XDG/state/tavelle-wizard/.window-state.json", "XDG/state/tavelle-wizard/runs", "-", 1},
};

Layout located(World& w, const Case& c) {
    if (c.marker == Marker::Config) testing::write_file(w.exe / "config.json", "{}");
    if (c.marker == Marker::Portable) testing::write_file(w.exe / "portable", "");
    if (c.vars != Vars::NoHome) w.vars["HOME"] = w.home.string();
    if (c.vars == Vars::AllXdg) {
        for (const char* kind : {"config", "data", "state", "cache"}) {
            std::string name = "XDG_" + std::string(kind) + "_HOME";
            for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            w.vars[name] = (w.xdg / kind).string();
        }
    }
    if (c.vars == Vars::RelativeXdg) {
        w.vars["XDG_STATE_HOME"] = "state";
        w.vars["XDG_CONFIG_HOME"] = "";
    }
    if (c.broken == Broken::StateHome) testing::write_file(w.xdg / "state", "not a folder");
    if (c.broken == Broken::CacheHome) testing::write_file(w.xdg / "cache", "not a folder");
    return Layout::locate(w.exe, w.env());
}

TEST(Layout, WhereEachFileGoes) {
    for (const auto& c : kCases) {
        World w;
        Layout layout = located(w, c);
        EXPECT_EQ(layout.mode() == Mode::Portable, c.marker != Marker::None) << c.name;
        auto problems = layout.prepare();
        EXPECT_EQ(static_cast<int>(problems.size()), c.problems) << c.name;
        EXPECT_EQ(w.name(layout.config_files().front()), c.config) << c.name;
        EXPECT_EQ(w.name(layout.apk_folders().front()), c.apks) << c.name;
        EXPECT_EQ(w.name(layout.profile_file()), c.profile) << c.name;
        EXPECT_EQ(w.name(layout.install_cache_file()), c.install_cache) << c.name;
        EXPECT_EQ(w.name(layout.window_state_file()), c.window) << c.name;
        EXPECT_EQ(w.name(layout.runs_dir()), c.runs) << c.name;
        EXPECT_EQ(w.name(layout.icon_cache_dir()), c.icons) << c.name;
        EXPECT_EQ(w.name(layout.adb_beside()), "EXE/platform-tools/adb") << c.name;
        if (layout.mode() == Mode::Installed) {
            // The system's folders come last, after the user's.
            EXPECT_EQ(layout.config_files().back(), "/etc/tavelle-wizard/config.json") << c.name;
            EXPECT_EQ(layout.apk_folders().back(), "/usr/share/tavelle-wizard") << c.name;
        }
        // Nothing of an installed wizard lands beside it.
        if (c.marker == Marker::None) {
            EXPECT_TRUE(fs::is_empty(w.exe)) << c.name;
        }
    }
}

TEST(Layout, PortableConfigIsAlsoLookedForOneAndTwoFoldersUp) {
    World w;
    testing::write_file(w.exe / "portable", "");
    auto layout = Layout::locate(w.exe, w.env());
    std::vector<std::string> names;
    for (const auto& file : layout.config_files()) names.push_back(w.name(file));
    EXPECT_EQ(names, (std::vector<std::string>{"EXE/config.json", "ROOT/opt/config.json",
                                                "ROOT/config.json"}));
    // At the top of the file system there is no folder further up.
    EXPECT_EQ(Layout(fs::path("/")).config_files(), std::vector<fs::path>{"/config.json"});
}

TEST(Layout, NoFolderAtAllKeepsNothingAndTakesAdbFromPath) {
    for (const Layout& layout : {Layout(), Layout(std::nullopt), Layout(fs::path())}) {
        EXPECT_TRUE(layout.config_files().empty());
        EXPECT_TRUE(layout.apk_folders().empty());
        EXPECT_EQ(layout.profile_file(), std::nullopt);
        EXPECT_EQ(layout.runs_dir(), std::nullopt);
        EXPECT_EQ(layout.icon_cache_dir(), std::nullopt);
        EXPECT_EQ(layout.adb_beside(), fs::path());
    }
    // An unknown executable's folder is an installed wizard without platform-tools/.
    World w;
    w.vars["HOME"] = w.home.string();
    auto layout = Layout::locate(std::nullopt, w.env());
    EXPECT_EQ(layout.mode(), Mode::Installed);
    EXPECT_EQ(layout.adb_beside(), fs::path());
    EXPECT_EQ(w.name(layout.runs_dir()), "HOME/.local/state/tavelle-wizard/runs");
}

TEST(Layout, MissingFoldersAreMadeOwnerOnlyAndExistingOnesKeepTheirMode) {
    World w;
    w.vars["HOME"] = w.home.string();
    fs::create_directories(w.home / ".config");
    ::chmod((w.home / ".config").c_str(), 0755);
    auto layout = Layout::locate(w.exe, w.env());
    EXPECT_TRUE(layout.prepare().empty());
    auto mode = [](const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    };
    for (const char* made : {".local/state/tavelle-wizard", ".local/state", ".local",
                             ".cache/tavelle-wizard", ".config/tavelle-wizard",
                             ".local/share/tavelle-wizard"}) {
        EXPECT_EQ(mode(w.home / made), 0700) << made;
    }
    EXPECT_EQ(mode(w.home / ".config"), 0755) << "a folder that was there is left as it is";
    // Done again, nothing changes and nothing is said.
    EXPECT_TRUE(layout.prepare().empty());
}

TEST(Layout, AFolderThatCannotBeUsedIsNamedInThePlainNotice) {
    World w;
    w.vars["HOME"] = w.home.string();
    w.vars["XDG_STATE_HOME"] = (w.root / "taken").string();
    testing::write_file(w.root / "taken", "a file where the folder should be");
    auto layout = Layout::locate(w.exe, w.env());
    auto problems = layout.prepare();
    ASSERT_EQ(problems.size(), 1U);
    auto folder = (w.root / "taken" / "tavelle-wizard").string();
    EXPECT_EQ(problems[0], fmt::format(fmt::runtime(texts::kStateFolderUnusable), folder));
    EXPECT_EQ(layout.problems(), problems);
    // Still named, for saying where the records would be.
    EXPECT_EQ(layout.state_folder(), w.root / "taken" / "tavelle-wizard");
    EXPECT_NE(describe(layout, w.env()).find("  ! " + problems[0]), std::string::npos);
}

TEST(Layout, AnUnwritableStateFolderIsNotUsed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a folder of any mode";
    World w;
    w.vars["HOME"] = w.home.string();
    fs::create_directories(w.home / ".local/state/tavelle-wizard");
    ::chmod((w.home / ".local/state/tavelle-wizard").c_str(), 0500);
    auto layout = Layout::locate(w.exe, w.env());
    EXPECT_EQ(layout.prepare().size(), 1U);
    EXPECT_EQ(layout.runs_dir(), std::nullopt);
    ::chmod((w.home / ".local/state/tavelle-wizard").c_str(), 0700);
}

TEST(Layout, TheApksAreTakenFromTheUsersFolderFirstThenTheSystems) {
    World w;
    w.vars["XDG_DATA_HOME"] = (w.xdg / "data").string();
    auto layout = Layout::installed(w.exe, xdg_homes(w.env()));
    // Unless the machine itself has one, there is no helper until the user's folder has it.
    if (!fs::exists("/usr/share/tavelle-wizard/orphan-helper.apk")) {
        EXPECT_EQ(layout.helper_apk(), std::nullopt);
    }
    testing::write_file(w.xdg / "data/tavelle-wizard/orphan-helper.apk", "apk");
    EXPECT_EQ(w.name(layout.helper_apk()), "XDG/data/tavelle-wizard/orphan-helper.apk");
    // A folder of that name is no APK.
    World v;
    fs::create_directories(v.exe / "orphan-helper.apk");
    EXPECT_EQ(Layout(v.exe).helper_apk(), std::nullopt);
}

TEST(Describe, SaysEachPlaceWithTheHomeAsTilde) {
    World w;
    w.vars["HOME"] = w.home.string() + "/";
    auto text = describe(Layout::locate(w.exe, w.env()), w.env());
    for (const char* line : {"Installed (no config.json and no file named portable",
                             "  records           ~/.local/state/tavelle-wizard/runs/\n",
                             "  icon cache        ~/.cache/tavelle-wizard/icon_cache/\n",
                             "  config.json       ~/.config/tavelle-wizard/config.json, else "
                             "/etc/tavelle-wizard/config.json\n",
                             "  launcher APK      ~/.local/share/tavelle-wizard/, else "
                             "/usr/share/tavelle-wizard/"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    testing::write_file(w.exe / "portable", "");
    auto portable = describe(Layout::locate(w.exe, w.env()), w.env());
    EXPECT_NE(portable.find("A portable folder (" + w.exe.string() + "/ beside"), std::string::npos)
        << portable;
    EXPECT_NE(portable.find("  records           " + w.exe.string() + "/runs/\n"),
              std::string::npos)
        << portable;
}

// The whole wizard, installed, in a folder nobody writes into: what it keeps goes to the user's
// state folder, and get_storage_folders says where.
TEST(InstalledWizard, KeepsItsRecordsInTheStateFolderAndSaysWhere) {
    World w;
    w.vars["HOME"] = w.home.string();
    w.vars["XDG_STATE_HOME"] = (w.xdg / "state").string();
    ::chmod(w.exe.c_str(), 0555);
    {
        App app({.layout = Layout::locate(w.exe, w.env()), .threads = 2});
        auto call = [&](std::string_view name, nlohmann::json args) {
            std::optional<CommandResult> r;
            app.call(name, args, [&](CommandResult x) { r = std::move(x); });
            return *r;
        };
        nlohmann::json profile = {{"customerName", "A"}, {"deviceNumber", "1"},
                                  {"phoneSerial", "S"},  {"phoneModel", "M"},
                                  {"savedAt", 5}};
        EXPECT_EQ(call("save_profile", {{"profile", profile}}), CommandResult(Json(nullptr)));
        EXPECT_TRUE(fs::exists(w.xdg / "state/tavelle-wizard/wizard_profile.json"));
        EXPECT_EQ((*call("load_saved_profile", nullptr))["customerName"], "A");

        auto where = call("get_storage_folders", nullptr);
        ASSERT_TRUE(where);
        EXPECT_EQ((*where)["mode"], "installed");
        EXPECT_EQ((*where)["records"], (w.xdg / "state/tavelle-wizard/runs").string());
        EXPECT_EQ((*where)["iconCache"], (w.home / ".cache/tavelle-wizard/icon_cache").string());
        EXPECT_EQ((*where)["configFiles"].back(), "/etc/tavelle-wizard/config.json");
        EXPECT_EQ((*where)["problems"], Json::array());
    }
    ::chmod(w.exe.c_str(), 0755);
    EXPECT_TRUE(fs::is_empty(w.exe)) << "nothing is written beside an installed wizard";
}

TEST(InstalledWizard, WithoutAUsableStateFolderTheProfileIsNotKeptAndTheNoticeIsAnswered) {
    World w;
    w.vars["HOME"] = w.home.string();
    w.vars["XDG_STATE_HOME"] = (w.root / "taken").string();
    testing::write_file(w.root / "taken", "");
    App app({.layout = Layout::locate(w.exe, w.env()), .threads = 2});
    std::optional<CommandResult> r;
    app.call("save_profile",
             {{"profile",
               {{"customerName", "A"}, {"deviceNumber", "1"}, {"phoneSerial", "S"},
                {"phoneModel", "M"}, {"savedAt", 5}}}},
             [&](CommandResult x) { r = std::move(x); });
    app.call("load_saved_profile", nullptr, [&](CommandResult x) { r = std::move(x); });
    EXPECT_EQ(*r, CommandResult(Json(nullptr)));
    app.call("get_storage_folders", nullptr, [&](CommandResult x) { r = std::move(x); });
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((**r)["records"], nullptr);
    ASSERT_EQ((**r)["problems"].size(), 1U);
    EXPECT_NE((**r)["problems"][0].get<std::string>().find((w.root / "taken").string()),
              std::string::npos);
}

}  // namespace
}  // namespace tavelle::paths
