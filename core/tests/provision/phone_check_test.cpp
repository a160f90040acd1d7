// The phone check: its readers of what the phone prints, the blockers and warnings it makes of
// them, check_phone against simulated makers' phones, and a run that waits on a blocked phone
// without changing anything on it until the operator has mended it.

#include "provision/phone_check.hpp"

#include "fixture.hpp"
#include "lib/core_texts.hpp"

namespace tavelle::provision {
namespace {

using accounts::UserLine;

// ---- readers ------------------------------------------------------------------------------

TEST(PhoneCheckReaders, UsersAsPmListsThem) {
    using Users = std::vector<UserLine>;
    struct Case {
        const char* name;
        std::string output;
        std::optional<Users> users;
    };
    const Case cases[] = {
        {"the owner alone", "Users:\n\tUserInfo{0:Owner:c13} running\n", Users{{0, "Owner"}}},
        {"CRLF", "Users:\r\n\tUserInfo{0:Owner:c13} running\r\n", Users{{0, "Owner"}}},
        {"a Secure Folder, a Dual Messenger and a stopped work profile",
         "Users:\n\tUserInfo{0:Owner:4c13} running\n\tUserInfo{95:DUAL_APP:20001010} running\n"
         "\tUserInfo{150:Secure Folder:10061030} running\n\tUserInfo{11:Arbeitsprofil:1030}\n",
         Users{{0, "Owner"}, {95, "DUAL_APP"}, {150, "Secure Folder"}, {11, "Arbeitsprofil"}}},
        {"a linker warning before the list",
         "WARNING: linker: libdvm.so has text relocations\nUsers:\n\tUserInfo{0:Owner:13}\n",
         Users{{0, "Owner"}}},
        {"a name with ':' and '}'", "Users:\n\tUserInfo{0:Owner:c13} running\n"
                                    "\tUserInfo{10:Ali: iş}:10} running\n",
         Users{{0, "Owner"}, {10, "Ali: iş}"}}},
        {"a name with a line break",
         "Users:\n\tUserInfo{0:Owner:c13} running\n\tUserInfo{10:İş\nprofili:1030} running\n",
         Users{{0, "Owner"}, {10, "İş\nprofili"}}},
        // A name that closes too early can only add entries, never hide the next user.
        {"a name that poses as the end of its entry",
         "Users:\n\tUserInfo{0:Owner:c13} running\n\tUserInfo{10:x:1}\nUserInfo{0:Owner:c13}:10}\n"
         "\tUserInfo{11:Guest:14}\n",
         Users{{0, "Owner"}, {10, "x"}, {11, "Guest"}}},
        {"a name that holds another user's line",
         "Users:\n\tUserInfo{0:Ow\n\tUserInfo{10:X}\nner:c13} running\n",
         Users{{-1, "UserInfo{10:X}"}, {0, "Ow\n\tUserInfo{10:X}\nner"}}},
        {"a name that ends on another user's line",
         "Users:\n\tUserInfo{0:Ow\n\tUserInfo{10:X:1}\n",
         Users{{10, "X"}, {0, "Ow\n\tUserInfo{10:X"}}},
        {"a line that is no user", "Users:\n\tUserInfo{0:Owner:c13} running\n\tsomething else\n",
         Users{{0, "Owner"}, {-1, "something else"}}},
        {"an entry never closed", "Users:\n\tUserInfo{0:Owner:c13} running\n\tUserInfo{10:Cut",
         Users{{0, "Owner"}, {-1, "UserInfo{10:Cut"}}},
        {"flags that are not hex", "Users:\n\tUserInfo{0:Owner:c13}\n\tUserInfo{10:A:zz}\n",
         Users{{0, "Owner"}, {-1, "UserInfo{10:A:zz}"}}},
        {"doubled", "Users:\n\tUserInfo{0:Owner:c13}\n\tUserInfo{0:Owner:c13}\n",
         Users{{0, "Owner"}}},
        {"no list", "java.lang.SecurityException: Shell does not have permission\n", std::nullopt},
        {"a header alone", "Users:\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accounts::parse_users(c.output), c.users);
    }

    // Huge: a name of a megabyte is cut; a thousand users are kept up to the cap.
    auto huge = accounts::parse_users("Users:\n\tUserInfo{0:Owner:c13}\n\tUserInfo{10:" +
                                      std::string(1 << 20, 'a') + ":10}\n");
    ASSERT_TRUE(huge);
    ASSERT_EQ(huge->size(), 2u);
    EXPECT_EQ((*huge)[1].name.size(), accounts::kMaxUserText);
    std::string many = "Users:\n";
    for (int i = 0; i < 1000; ++i) many += fmt::format("\tUserInfo{{{}:U:10}}\n", i);
    EXPECT_EQ(accounts::parse_users(many)->size(), accounts::kMaxUserLines);
    // Owners posing a thousand times leave room for the user after them.
    std::string posing = "Users:\n";
    for (int i = 0; i < 1000; ++i) posing += "\tUserInfo{0:Owner:c13}\n";
    EXPECT_EQ(accounts::parse_users(posing + "\tUserInfo{10:B:10}\n")->back(), (UserLine{10, "B"}));
    // An open entry that never closes gives up at the cap and the user after it still counts.
    auto unclosed = accounts::parse_users("Users:\n\tUserInfo{10:a\n" +
                                          std::string(2 * accounts::kMaxUserText, 'b') +
                                          "\n\tUserInfo{11:B:10}\n");
    ASSERT_TRUE(unclosed);
    EXPECT_EQ(unclosed->back(), (UserLine{11, "B"}));
}

TEST(PhoneCheckReaders, OwnersAsDpmListsThem) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<Owners> owners;
    };
    const Case cases[] = {
        {"none", "no owners\n", Owners{}},
        {"the launcher", "1 owner:\nUser 0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated\n",
         Owners{"com.quendar.launcher/.OdakDeviceAdmin", {}}},
        {"two blanks before the id (Android 15)",
         "1 owner:\nUser  0: admin=com.other.mdm/.Receiver,DeviceOwner\n",
         Owners{"com.other.mdm/.Receiver", {}}},
        {"Family Link and a work profile's owner",
         "2 owners:\nUser 0: admin=com.google.android.gms/.kids.account.receiver."
         "ProfileOwnerReceiver,ProfileOwner\n"
         "User 10: admin=com.work/.Admin,ManagedProfileOwner(parentUserId=0)\n",
         Owners{"", {"com.google.android.gms/.kids.account.receiver.ProfileOwnerReceiver"}}},
        {"CRLF", "no owners\r\n", Owners{}},
        {"fewer lines than it says", "2 owners:\nUser 0: admin=a.b/.C,DeviceOwner\n", std::nullopt},
        {"more lines than it says", "1 owner:\nUser 0: admin=a.b/.C,DeviceOwner\nUser 0: admin=x.y/.Z,DeviceOwner\n",
         std::nullopt},
        {"Android 11's dpm", "usage: dpm [subcommand] [options]\n\nError: unknown command 'list-owners'\n",
         std::nullopt},
        {"a line that is no owner", "1 owner:\nadmin=a.b/.C,DeviceOwner\n", std::nullopt},
        {"adb's own words", "error: device 'R1' not found\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_owner_list(c.output);
        ASSERT_EQ(read.has_value(), c.owners.has_value());
        if (!read) continue;
        EXPECT_EQ(read->device_owner, c.owners->device_owner);
        EXPECT_EQ(read->profile_owners, c.owners->profile_owners);
    }
}

TEST(PhoneCheckReaders, PropertiesOneALineAndSettingsAnswers) {
    std::string lines;
    for (std::size_t i = 0; i < kRomProperties.size(); ++i) lines += i == 0 ? "V14\n" : "\n";
    auto props = read_rom_props(lines);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->get("ro.miui.ui.version.name"), "V14");
    EXPECT_EQ(maker_of(*props), adb::Maker::Xiaomi);
    // The check reads every property the maker reader asks for, so that it names the maker the
    // refusals and the read-back name.
    for (auto name : adb::maker_properties()) {
        EXPECT_NE(std::find(kRomProperties.begin(), kRomProperties.end(), name),
                  kRomProperties.end())
            << name;
    }
    // A value with a line break shifts the lines: read again one by one.
    EXPECT_FALSE(read_rom_props("V14\nmore\n" + lines));
    EXPECT_FALSE(read_rom_props(lines.substr(4)));
    EXPECT_FALSE(read_rom_props("error: device offline\n" + lines.substr(4)));
    EXPECT_FALSE(read_rom_props(""));

    EXPECT_EQ(read_settings_answer(""), SettingsAnswer::Accepted);
    EXPECT_EQ(read_settings_answer("Deleted 0 rows\r\n"), SettingsAnswer::Accepted);
    EXPECT_EQ(read_settings_answer(
                  "Exception occurred while executing 'put':\njava.lang.SecurityException: "
                  "Permission denial: writing to settings requires:"
                  "android.permission.WRITE_SECURE_SETTINGS\n"),
              SettingsAnswer::Refused);
    EXPECT_EQ(read_settings_answer("something odd\n"), SettingsAnswer::Unknown);
}

// ---- what the facts make ------------------------------------------------------------------

PhoneFacts clean_phone() {
    PhoneFacts facts;
    facts.launcher = {.installed = true, .apk_beside = true};
    facts.settings = SettingsAnswer::Accepted;
    facts.users = std::vector<UserLine>{{0, "Owner"}};
    facts.owners = Owners{};
    return facts;
}

void set_prop(PhoneFacts& facts, std::string_view name, std::string value) {
    for (std::size_t i = 0; i < kRomProperties.size(); ++i) {
        if (kRomProperties[i] == name) facts.props.values[i] = std::move(value);
    }
}

std::vector<std::string> codes(const std::vector<CheckItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.code);
    return out;
}

TEST(PhoneCheckRules, EachPhoneGetsItsBlockersAndWarningsWithItsMakersWords) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(PhoneFacts&)> make;
        V blockers;
        V warnings;
        // The first blocker's message, when the case is about it.
        std::string_view message = {};
    };
    const Case cases[] = {
        {"a stock phone with nothing in the way", [](PhoneFacts&) {}, {}, {}},
        {"Xiaomi with both switches off",
         [](PhoneFacts& f) {
             set_prop(f, "ro.miui.ui.version.name", "V14");
             f.settings = SettingsAnswer::Refused;
         },
         {"installBlocked", "shellPermissionsBlocked"}, {"installConfirmOnPhone"},
         texts::kCheckInstallXiaomi},
        {"Xiaomi with both switches on",
         [](PhoneFacts& f) {
             set_prop(f, "ro.mi.os.version.name", "OS2.0");
             set_prop(f, "persist.security.adbinstall", "1");
             set_prop(f, "persist.security.adbinput", "1");
         },
         {}, {"installConfirmOnPhone"}},
        {"Xiaomi whose launcher this check installed, the property unset",
         [](PhoneFacts& f) {
             set_prop(f, "ro.miui.ui.version.name", "V14");
             f.launcher.installed_now = true;
         },
         {}, {"installConfirmOnPhone"}},
        {"Xiaomi refusing settings only",
         [](PhoneFacts& f) {
             set_prop(f, "ro.miui.ui.version.name", "V14");
             set_prop(f, "persist.security.adbinstall", "1");
             f.settings = SettingsAnswer::Refused;
         },
         {"shellPermissionsBlocked"}, {"installConfirmOnPhone"}, texts::kCheckSettingsXiaomi},
        {"Samsung's Auto Blocker refusing the launcher",
         [](PhoneFacts& f) {
             set_prop(f, "ro.build.version.oneui", "60100");
             f.launcher = {.apk_beside = true,
                           .refusal = "failure [install_failed_user_restricted: install canceled "
                                      "by user]"};
         },
         {"installBlocked"}, {}, texts::kCheckInstallSamsung},
        {"Samsung with a Secure Folder and Dual Messenger",
         [](PhoneFacts& f) {
             set_prop(f, "ro.build.version.oneui", "80000");
             f.users = std::vector<UserLine>{{0, "Owner"}, {95, "DUAL_APP"}, {150, "Secure Folder"}};
         },
         {"extraUsers", "extraUsers"}, {}, "Telefonda Dual Messenger (\"DUAL_APP\") açık. "
                                           "Telefonda Ayarlar → Gelişmiş özellikler → Dual "
                                           "Messenger'da her uygulamanın anahtarını kapat."},
        {"ColorOS with permission monitoring on and an app clone",
         [](PhoneFacts& f) {
             set_prop(f, "ro.build.version.oplusrom", "V13.1");
             f.settings = SettingsAnswer::Refused;
             f.users = std::vector<UserLine>{{0, "Owner"}, {999, "MultiApp"}};
         },
         {"shellPermissionsBlocked", "extraUsers"}, {"makerMayRefuseOwner"},
         texts::kCheckSettingsOplus},
        {"vivo refusing unverified installs",
         [](PhoneFacts& f) {
             set_prop(f, "ro.vivo.os.version", "13");
             f.launcher = {.apk_beside = true,
                           .refusal = "failure [install_failed_aborted: user rejected permissions]"};
         },
         {"installBlocked"}, {}, texts::kCheckInstallVerify},
        {"another device owner",
         [](PhoneFacts& f) { f.owners = Owners{"com.other.mdm/.Admin", {}}; },
         {"otherOwner"}, {}, "Bu telefonu zaten başka bir uygulama (\"com.other.mdm/.Admin\") "
                             "yönetiyor. Yönetimi o uygulamanın içinden kaldır ya da telefonu "
                             "fabrika ayarlarına sıfırla."},
        {"the launcher already owns it (a second run)",
         [](PhoneFacts& f) { f.owners = Owners{"com.quendar.launcher/.OdakDeviceAdmin", {}}; },
         {}, {}},
        {"Family Link supervising the owner",
         [](PhoneFacts& f) {
             f.owners = Owners{"", {"com.google.android.gms/.kids.account.receiver.ProfileOwnerReceiver"}};
         },
         {"profileOwner"}, {}},
        {"no launcher anywhere",
         [](PhoneFacts& f) { f.launcher = {}; }, {"launcherUnavailable"}, {},
         texts::kCheckNoLauncher},
        {"a launcher the phone had no room for",
         [](PhoneFacts& f) {
             f.launcher = {.apk_beside = true,
                           .refusal = "failure [install_failed_insufficient_storage]"};
         },
         {"launcherUnavailable"}, {},
         "Tavelle telefona kurulamadı (telefonun yanıtı: failure "
         "[install_failed_insufficient_storage]). Telefonda boş yer olduğundan emin ol, kabloyu "
         "çıkarıp yeniden tak ve \"Tekrar kontrol et\"e bas."},
        {"a settings answer nobody knows", [](PhoneFacts& f) { f.settings = SettingsAnswer::Unknown; },
         {"shellPermissionsBlocked"}, {}, texts::kCheckSettingsRefused},
        {"a user list that cannot be read",
         [](PhoneFacts& f) {
             f.users.reset();
             f.users_text = "Error: ?";
         },
         {"extraUsers"}, {}},
        {"an owner list that cannot be read (Android 11): the activation's to judge",
         [](PhoneFacts& f) { f.owners.reset(); }, {}, {}},
        {"a phone that does not answer",
         [](PhoneFacts& f) {
             set_prop(f, "ro.miui.ui.version.name", "V14");
             f.answered = false;
         },
         {"phoneNotAnswering"}, {}, texts::kCheckNoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = clean_phone();
        c.make(facts);
        auto check = assess(facts);
        EXPECT_EQ(codes(check.blockers), c.blockers);
        EXPECT_EQ(codes(check.warnings), c.warnings);
        EXPECT_EQ(check.ready(), c.blockers.empty());
        if (!c.message.empty() && !check.blockers.empty()) {
            EXPECT_EQ(check.blockers.front().message, c.message);
        }
    }
}

TEST(PhoneCheckRules, APhonesNamesAreShownEscapedAndCut) {
    auto facts = clean_phone();
    facts.users = std::vector<UserLine>{
        {0, "Owner"},
        {10, "Ali\x1b[2J\nsil\xe2\x80\xae"},  // ESC, a line break, U+202E
        {11, std::string(5000, 'x')},
        {-1, "UserInfo{12:'; reboot; '"},
    };
    auto check = assess(facts);
    ASSERT_EQ(check.blockers.size(), 3u);
    const auto& hostile = check.blockers[0].message;
    EXPECT_NE(hostile.find("\"Ali\\u001b[2J\\u000asil\\u202e\""), std::string::npos) << hostile;
    for (const auto& blocker : check.blockers) {
        for (unsigned char c : blocker.message) EXPECT_TRUE(c >= 0x20) << blocker.message;
        EXPECT_EQ(blocker.message.find("\xe2\x80\xae"), std::string::npos);
        EXPECT_LT(blocker.message.size(), 600u);
    }
    // The JSON the page gets says the same.
    auto json = check_json(check);
    EXPECT_EQ(json["ready"], false);
    EXPECT_EQ(json["blockers"][0]["code"], "extraUsers");
    EXPECT_EQ(json["blockers"][0]["message"], hostile);
    EXPECT_EQ(json["warnings"], nlohmann::ordered_json::array());
}

// ---- on simulated phones -----------------------------------------------------------------

// A phone as a maker ships it, for the simulator: `more` fields over a phone with the given
// properties; the launcher not installed.
json maker_phone(json props, json more = json::object()) {
    props["ro.product.model"] = "Phone";
    props["ro.product.device"] = "phone";
    props["sys.boot_completed"] = "1";
    json device = {{"serial", "R1"}, {"props", props}};
    for (auto& [k, v] : more.items()) device[k] = v;
    return device;
}

class PhoneCheckOnSim : public RunFixture {
  protected:
    void install(json device, json top = json::object()) {
        top["devices"] = json::array({device});
        testing::install_phone_sim(dir.path(), top.dump());
    }
    void launcher_apk_beside() { testing::make_sim_apk(dir / "launcher.apk", "com.quendar.launcher"); }
    json check() { return call("check_phone", {{"deviceId", "R1"}}); }
    static std::vector<std::string> codes_of(const json& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i["code"].get<std::string>());
        return out;
    }
};

TEST_F(PhoneCheckOnSim, EachMakersPhoneAsItShipsIsToldWhatStandsInTheWay) {
    using V = std::vector<std::string>;
    const json launcher = json::array({{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}}});
    struct Case {
        const char* name;
        json device;
        bool apk_beside;
        V blockers;
        V warnings;
    };
    const Case cases[] = {
        {"a stock phone", maker_phone({}), true, {}, {}},
        {"Xiaomi from the box: Install via USB and its security settings off",
         maker_phone({{"ro.miui.ui.version.name", "V14"}},
                     {{"refuses", {{"installs", true}, {"settings", true}, {"grants", true}}}}),
         true, {"installBlocked", "shellPermissionsBlocked"}, {"installConfirmOnPhone"}},
        {"Xiaomi with its launcher on and the switches off",
         maker_phone({{"ro.miui.ui.version.name", "V14"}},
                     {{"packages", launcher},
                      {"refuses", {{"installs", true}, {"settings", true}}}}),
         false, {"installBlocked", "shellPermissionsBlocked"}, {"installConfirmOnPhone"}},
        {"Samsung with Auto Blocker, a Secure Folder and Dual Messenger",
         maker_phone({{"ro.build.version.oneui", "60100"}},
                     {{"refuses", {{"installs", true}}},
                      {"users", json::array({{{"id", 0}},
                                             {{"id", 95}, {"name", "DUAL_APP"}, {"flags", "20001010"}},
                                             {{"id", 150},
                                              {"name", "Secure Folder"},
                                              {"flags", "10061030"},
                                              {"shell_access", false}}})}}),
         true, {"installBlocked", "extraUsers", "extraUsers"}, {}},
        {"OnePlus with permission monitoring on",
         maker_phone({{"ro.build.version.oplusrom", "V14.0"}}, {{"refuses", {{"settings", true}}}}),
         true, {"shellPermissionsBlocked"}, {"makerMayRefuseOwner"}},
        {"vivo verifying apps over USB",
         maker_phone({{"ro.vivo.os.version", "14"}}, {{"refuses", {{"installs", "aborted"}}}}), true,
         {"installBlocked"}, {}},
        {"a phone another app owns",
         maker_phone({}, {{"packages", launcher},
                          {"device_owner", {{"owner", "com.other.mdm/.Admin"}}}}),
         false, {"otherOwner"}, {}},
        {"no launcher beside the wizard or on the phone", maker_phone({}), false,
         {"launcherUnavailable"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        std::filesystem::remove(dir / "launcher.apk");
        if (c.apk_beside) launcher_apk_beside();
        install(c.device);
        auto answer = check();
        EXPECT_EQ(answer["ready"], c.blockers.empty()) << answer.dump();
        EXPECT_EQ(codes_of(answer["blockers"]), c.blockers) << answer.dump();
        EXPECT_EQ(codes_of(answer["warnings"]), c.warnings) << answer.dump();
        // What it changed: at most the launcher's install and the setting as it was.
        for (const auto& command : commands()) {
            for (auto word : {"pm clear", "uninstall", "reboot", "am ", "pm grant", "dpm set",
                              "rm ", "install-create", "settings put global"}) {
                EXPECT_EQ(command.find(word), std::string::npos) << command;
            }
        }
        auto phone = phone_state();
        EXPECT_FALSE(phone["settings"]["secure"].contains("accessibility_enabled"))
            << "a setting the phone did not have stays unset";
    }
}

TEST_F(PhoneCheckOnSim, TheSettingIsWrittenBackAsItWasRead) {
    launcher_apk_beside();
    install(maker_phone({}, {{"settings", {{"secure", {{"accessibility_enabled", "1"}}}}}}));
    EXPECT_EQ(check()["ready"], true);
    EXPECT_EQ(count_commands("shell settings put secure accessibility_enabled '1'"), 1u);
    EXPECT_EQ(phone_state()["settings"]["secure"]["accessibility_enabled"], "1");
}

// ---- a run on a blocked phone ---------------------------------------------------------------

// Commands that change a phone, but for the check's own write-back of the setting and its install
// of the launcher: none may reach a blocked phone.
const std::vector<std::string_view> kLosing = {
    "pm clear", "uninstall", " reboot", "am broadcast", "am start", "install-create", " rm ",
    "dpm set", "pm grant", "settings put global", "enabled_accessibility_services"};

class BlockedRun : public PhoneCheckOnSim {
  protected:
    // A Xiaomi phone refusing settings from the computer, with the launcher on it and an app whose
    // account only clearing its data removes.
    void blocked_xiaomi() {
        install(maker_phone(
            {{"ro.miui.ui.version.name", "V14"}},
            {{"packages", json::array({{{"package", "com.quendar.launcher"}, {"label", "Tavelle"}},
                                       {{"package", "com.example.chat"}}})},
             {"accounts", json::array({{{"name", "ali@chat"}, {"type", "com.example.chat"}}})},
             {"refuses", {{"settings", true}}}}));
    }
    void expect_nothing_lost() {
        for (const auto& command : commands()) {
            for (auto word : kLosing) EXPECT_EQ(command.find(word), std::string::npos) << command;
        }
        EXPECT_EQ(count_events("account-scan-update"), 0u);
    }
    void switch_on() { change_phone(R"(phone["refuses"]["settings"] = False)"); }
};

TEST_F(BlockedRun, WaitsChangingNothingUntilTheSwitchIsOnThenFinishesByItself) {
    blocked_xiaomi();
    start({});
    ASSERT_TRUE(wait_event("phone-check"));
    auto first = seen({"phone-check"}).front();
    EXPECT_TRUE(first.starts_with(R"(phone-check {"phase":"blocked","blockers":[{"code":"shellPermissionsBlocked")"))
        << first;
    // It checks again by itself, and says nothing new while nothing changed.
    const auto checks = count_commands("shell pm list users");
    ASSERT_TRUE(wait_until([&] { return count_commands("shell pm list users") >= checks + 3; }));
    EXPECT_EQ(count_events("phone-check"), 1u);
    expect_nothing_lost();
    // A page that reloads now is shown the check.
    auto snapshot = call("get_provisioning_state");
    EXPECT_EQ(snapshot["phoneCheck"]["phase"], "blocked");
    EXPECT_EQ(snapshot["underway"], true);

    switch_on();
    ASSERT_TRUE(wait_event("provisioning-done"));
    auto checks_seen = seen({"phone-check"});
    ASSERT_EQ(checks_seen.size(), 2u);
    EXPECT_EQ(checks_seen[1],
              "phone-check " + phone_check_payload("ready", {.warnings = {{"installConfirmOnPhone",
                                                          std::string(texts::kCheckXiaomiConfirm)}}})
                                   .dump());
    // The clearance came after the ready check.
    EXPECT_EQ(count_commands("shell pm clear"), 1u);
    EXPECT_EQ(call("get_provisioning_state")["phoneCheck"]["phase"], "ready");
}

TEST_F(BlockedRun, GoesOnAtOnceOnRecheckPhoneNowAndAfterTheNextCheckByItself) {
    // Nothing moves this clock but the test: "by itself" is the clock's doing, "at once" the
    // command's.
    clock = std::make_shared<ManualClock>(ManualClock::Mode::Manual);
    restart();
    blocked_xiaomi();
    start({});
    ASSERT_TRUE(wait_event("phone-check"));
    const auto checks = count_commands("shell pm list users");
    // Asked for with nothing changed: checked at once and said again.
    call("recheck_phone_now");
    ASSERT_TRUE(wait_event("phone-check", 2));
    EXPECT_EQ(count_commands("shell pm list users"), checks + 1);
    expect_nothing_lost();

    switch_on();
    call("recheck_phone_now");
    ASSERT_TRUE(wait_event(R"(phone-check {"phase":"ready")"));
    ASSERT_TRUE(wait_event("account-scan-update scanning"));
    call("cancel_provisioning");

    // The same by itself: the next check, kPhoneRecheckEvery later, finds the switch on.
    restart();
    blocked_xiaomi();
    start({});
    ASSERT_TRUE(wait_event("phone-check"));
    // Every adb command sleeps on this clock too, until its deadline (15 s): the run waits once
    // the earliest sleeper is due within the pause.
    const auto waiting = [&] {
        auto due = clock->next_due_in();
        return due && *due <= kPhoneRecheckEvery;
    };
    ASSERT_TRUE(wait_until(waiting));
    switch_on();
    EXPECT_EQ(count_events(R"(phone-check {"phase":"ready")"), 0u);
    clock->advance(*clock->next_due_in());
    ASSERT_TRUE(wait_event(R"(phone-check {"phase":"ready")"));
    call("cancel_provisioning");
}

TEST_F(BlockedRun, ACancelDuringTheWaitEndsTheRunWithNothingChanged) {
    blocked_xiaomi();
    start({});
    ASSERT_TRUE(wait_event("phone-check"));
    call("cancel_provisioning");
    ASSERT_TRUE(app->provisioner().wait_for_runs(30s));
    // A command the run had sent when the cancel came still reaches the phone (a cancel undoes
    // no command in flight): counted once the journal stands still.
    auto after = commands().size();
    for (int still = 0; still < 3;) {
        std::this_thread::sleep_for(250ms);
        const auto now = commands().size();
        still = now == after ? still + 1 : 0;
        after = now;
    }
    switch_on();
    call("recheck_phone_now");
    std::this_thread::sleep_for(300ms);
    auto all = commands();
    EXPECT_EQ(all.size(), after) << "a cancelled run asks the phone nothing more: " << all.back();
    EXPECT_EQ(count_events("phone-check"), 1u);
    expect_nothing_lost();
}

TEST_F(BlockedRun, ALauncherNotOnThePhoneStopsTheRunBeforeTheClearance) {
    install(maker_phone({}, {{"packages", json::array({{{"package", "com.example.chat"}}})},
                             {"accounts", json::array({{{"name", "ali@chat"},
                                                        {"type", "com.example.chat"}}})}}));
    start({});
    ASSERT_TRUE(wait_event("phone-check"));
    auto blocked = seen({"phone-check"}).front();
    EXPECT_NE(blocked.find(R"("code":"launcherUnavailable")"), std::string::npos) << blocked;
    const auto checks = count_commands("shell pm list users");
    ASSERT_TRUE(wait_until([&] { return count_commands("shell pm list users") >= checks + 2; }));
    expect_nothing_lost();
    EXPECT_FALSE(phone_state()["installed"].contains("com.quendar.launcher"));

    // The APK put beside the wizard: the next check installs it and the run goes on.
    launcher_apk_beside();
    call("recheck_phone_now");
    ASSERT_TRUE(wait_event(R"(phone-check {"phase":"ready")"));
    ASSERT_TRUE(wait_event("account-scan-update scanning"));
    EXPECT_TRUE(phone_state()["installed"].contains("com.quendar.launcher"));
    call("cancel_provisioning");
}

}  // namespace
}  // namespace tavelle::provision

namespace tavelle::provision {
namespace {

// The kept apps' data the clearance would clear, told before anything changes: the apps with an
// account of their own, never Google's or the system image's, and nothing on the phone touched.
TEST_F(PhoneCheckOnSim, NamesTheAppsWhoseDataTheClearanceWillClearChangingNothing) {
    launcher_apk_beside();
    const json accounts = json::array({{{"name", "ayse@gmail.com"}, {"type", "com.google"}},
                                       {{"name", "+90 532 000 00 00"}, {"type", "com.whatsapp"}},
                                       {{"name", "+90 532 000 00 00"}, {"type", "com.whatsapp"}},
                                       {{"name", "ayse"}, {"type", "org.example.notes"}},
                                       {{"name", "ayse@samsung"}, {"type", "com.osp.app.signin"}},
                                       {{"name", "gone"}, {"type", "com.example.gone"}}});
    const json packages = json::array({{{"package", "com.whatsapp"}, {"label", "WhatsApp"}},
                                       {{"package", "org.example.notes"}, {"label", "Notlar"}},
                                       {{"package", "com.osp.app.signin"}, {"label", "Samsung Account"},
                                        {"system", true}}});
    install(maker_phone({}, {{"packages", packages}, {"accounts", accounts}}));
    auto answer = check();
    EXPECT_EQ(answer["willClear"],
              json::parse(R"([{"pkg": "com.whatsapp", "name": "WhatsApp"},
                              {"pkg": "org.example.notes", "name": "org.example.notes"}])"))
        << answer.dump();
    auto after = phone_state();
    json still = json::array();
    for (const auto& a : after["accounts"]) still.push_back({{"name", a["name"]}, {"type", a["type"]}});
    EXPECT_EQ(still, accounts) << "every account is still there";
    for (const auto& command : commands())
        for (auto word : {"pm clear", "uninstall", "am ", "rm "})
            EXPECT_EQ(command.find(word), std::string::npos) << command;
}

TEST(PhoneCheckRules, WhatWillBeClearedIsUnknownWhenTheDumpCannotBeActedOn) {
    accounts::AccountDump dump;
    dump.accounts = {{"+90 532", "com.whatsapp"}};
    const std::set<std::string> installed{"com.whatsapp"};
    auto apps = apps_to_clear(dump, installed, {});
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->size(), 1u);
    EXPECT_EQ(apps->front().name, "WhatsApp");
    EXPECT_EQ(apps_to_clear(dump, {}, {}), std::vector<ClearedApp>{}) << "not installed: nothing to clear";
    for (auto broken : {&accounts::AccountDump::bent, &accounts::AccountDump::unfinished}) {
        auto odd = dump;
        odd.*broken = true;
        EXPECT_FALSE(apps_to_clear(odd, installed, {}));
    }
    PhoneCheck check;
    EXPECT_TRUE(check_json(check)["willClear"].is_null());
}

}  // namespace
}  // namespace tavelle::provision
