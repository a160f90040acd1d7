// Whole setups on phones with more users than the owner. From Android 13 a package list that
// names no user covers every user's apps, and where the shell may not see a user (Samsung's
// Secure Folder) it is a SecurityException instead of any list; the wizard asks about the owner,
// user 0, alone, so such a phone reads as one with the owner alone.

#include <regex>

#include "fixture.hpp"

namespace tavelle::provision {
namespace {

// The package manager commands of `command` (one adb call, as the journal has it) that list,
// find, clear, grant or install without naming the owner, user 0; `adb install` counts as one.
// An install session's later steps name their session and no user.
std::vector<std::string> without_owner(const std::string& command) {
    std::vector<std::string> found;
    static const std::regex kPm(R"((^|[\s;&|(])pm\s+(\S+)(\s+\S+)?)");
    static const std::regex kOwner(R"((^|\s)--user\s+0(\s|$))");
    // The words up to the next command of the line.
    auto words_after = [](const std::string& text, std::size_t from) {
        auto end = text.find_first_of(";&|\n", from);
        return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    };
    for (auto it = std::sregex_iterator(command.begin(), command.end(), kPm);
         it != std::sregex_iterator(); ++it) {
        std::string verb = (*it)[2];
        std::string next = (*it)[3];
        bool about_apps = verb == "path" || verb == "clear" || verb == "grant" ||
                          verb == "install" || verb == "install-create" || verb == "uninstall" ||
                          (verb == "list" && next.find("package") != std::string::npos);
        if (!about_apps) continue;
        auto at = static_cast<std::size_t>(it->position(0) + (*it)[1].length());
        auto words = words_after(command, at);
        if (!std::regex_search(words, kOwner)) found.push_back(words);
    }
    // `-s R1 install ... APK`: adb hands its options to the phone's package manager.
    if (command.find(" install ") != std::string::npos &&
        command.find(" shell ") == std::string::npos && !std::regex_search(command, kOwner)) {
        found.push_back(command);
    }
    return found;
}

TEST(WithoutOwner, FindsEveryPackageCommandThatNamesNoUser) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"-s R1 shell pm list packages -3 --user 0", {}},
        {"-s R1 shell pm list packages -3", {"pm list packages -3"}},
        {"-s R1 shell pm list users", {}},
        {"-s R1 shell pm path --user 0 'com.a'; pm path 'com.b'", {"pm path 'com.b'"}},
        {"-s R1 shell pm install-write '12' split0 '/x'", {}},
        {"-s R1 shell pm install-create -r -g", {"pm install-create -r -g"}},
        {"-s R1 shell pm clear --user 10 'com.a'", {"pm clear --user 10 'com.a'"}},
        {"-s R1 shell pm grant --user 0 com.a android.permission.X", {}},
        {"-s R1 install -r -d /tmp/l.apk", {"-s R1 install -r -d /tmp/l.apk"}},
        {"-s R1 install --user 0 -r -d /tmp/l.apk", {}},
        {"-s R1 uninstall com.a", {}},
        {"-s R1 shell unzip -l 'x' | grep pm", {}},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(without_owner(command), expected) << command;
    }
}

// The same setup on phones whose other users differ: every package set the run reads (the app
// list, the icons, the clearance's lists, the restore's check, the missing-app check) is the
// owner's, so every phone gives the same answers. The app list and an icon come first, as the
// page asks for them; then a setup removes and restores the chat app, keeps another, and finds
// the app that only the other users have missing.
TEST_F(RunFixture, APhoneWithUsersTheShellMayNotSeeReadsAsTheOwnerAlone) {
    const json secure_folder = {
        {"id", 150}, {"name", "Secure Folder"}, {"flags", "10061030"}, {"shell_access", false}};
    const json work_profile = {{"id", 10}, {"name", "Work profile"}, {"flags", "1030"}};
    struct Case {
        const char* name;
        int android;
        json other_users;
    };
    const Case cases[] = {
        {"Android 12, the owner alone", 12, json::array()},
        {"Android 13, a Secure Folder", 13, json::array({secure_folder})},
        {"Android 14, a work profile and a Secure Folder", 14,
         json::array({work_profile, secure_folder})},
        {"Android 15, a Secure Folder", 15, json::array({secure_folder})},
    };
    json first_apps;
    json first_icon;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart();
        std::filesystem::remove_all(dir / "icon_cache");
        json users = json::array({{{"id", 0}}});
        json elsewhere = json::array();
        for (const auto& user : c.other_users) {
            users.push_back(user);
            elsewhere.push_back(user["id"]);
        }
        json packages = json::array(
            {{{"package", "com.example.chat"}, {"label", "Chat"}, {"splits", {"config.arm64_v8a"}}},
             {{"package", "com.example.keep"}, {"label", "Keep"}}});
        // An app the other users have and the owner does not.
        if (!elsewhere.empty()) {
            packages.push_back({{"package", "com.example.elsewhere"},
                                {"label", "Elsewhere"},
                                {"users", elsewhere}});
        }
        // The activation counts the phone's users apart from them (the run waits for the
        // person at the phone to remove them, below).
        phone(packages,
              json::array(
                  {{{"name", "ali@chat"}, {"type", "com.example.chat"}, {"survives_clear", true}}}),
              {{"android", c.android}, {"users", users}, {"device_owner", {{"users", 1}}}});

        auto apps = call("list_apps", {{"deviceId", "R1"}});
        ASSERT_TRUE(apps.is_array());
        auto icon = call("extract_app_icon", {{"deviceId", "R1"}, {"pkg", "com.example.chat"}});
        ASSERT_TRUE(icon.is_string());
        if (&c == &cases[0]) {
            first_apps = apps;
            first_icon = icon;
            std::vector<std::string> names;
            for (const auto& app : apps)
                names.push_back(app.at("pkg"));
            EXPECT_EQ(names, (std::vector<std::string>{"com.example.chat", "com.example.keep",
                                                       "com.android.settings"}));
        }
        EXPECT_EQ(apps, first_apps);
        EXPECT_EQ(icon, first_icon);

        start({"com.example.keep", "com.example.chat", "com.example.elsewhere"});
        if (!elsewhere.empty()) {
            // The other users stop the run before its first change; once the person at the
            // phone has removed them, it goes on.
            ASSERT_TRUE(wait_event("phone-check"));
            EXPECT_NE(seen({"phone-check"}).front().find(R"("code":"extraUsers")"),
                      std::string::npos);
            EXPECT_EQ(count_commands("shell pm clear"), 0u);
            change_phone(R"(phone["users"] = [u for u in phone["users"] if u["id"] == 0])");
            call("recheck_phone_now");
        }
        ASSERT_TRUE(wait_event("provisioning-done"));
        EXPECT_EQ(
            seen({"provisioning-done"}),
            (std::vector<std::string>{
                R"(provisioning-done {"restoreNotes":[{"appName":"com.example.chat","accounts":["ali@chat"]}],"missingPackages":["com.example.elsewhere"]})"}));
        EXPECT_EQ(count_commands("shell pm clear --user 0 'com.example.chat'"), 1u);
        EXPECT_EQ(count_commands("shell pm install-commit"), 1u);
        // Not one package command of the whole setup leaves the owner unnamed.
        for (const auto& command : commands()) {
            EXPECT_EQ(without_owner(command), std::vector<std::string>{}) << command;
        }
    }
}

}  // namespace
}  // namespace tavelle::provision
