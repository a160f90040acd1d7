// Reading the finished phone back: each reader on the forms Android prints, cut, doubled and
// hostile answers, and what the readings make of the phone's lockdown.

#include <gtest/gtest.h>

#include "device_owner/device_owner.hpp"
#include "device_owner/lockdown.hpp"
#include "device_owner/readbacks.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_events.hpp"

namespace tavelle::device_owner {
namespace {

using enum Readback;
constexpr std::string_view kService = "com.quendar.launcher/.KioskAccessibilityService";
constexpr std::string_view kLauncher = "com.quendar.launcher";
constexpr std::string_view kPermission = "android.permission.WRITE_SECURE_SETTINGS";

struct Case {
    std::string name;
    std::string output;
    Readback expected;
};

TEST(Readbacks, TheAccessibilityServiceList) {
    const Case cases[] = {
        {"alone", "com.quendar.launcher/.KioskAccessibilityService\n", Held},
        {"crlf", "com.quendar.launcher/.KioskAccessibilityService\r\n", Held},
        {"in full", "com.quendar.launcher/com.quendar.launcher.KioskAccessibilityService\n", Held},
        {"among others",
         "com.example.reader/.ReaderService:com.quendar.launcher/.KioskAccessibilityService\n",
         Held},
        {"never set", "null\n", NotHeld},
        {"empty", "\n", NotHeld},
        {"another app's", "com.example.reader/.ReaderService\n", NotHeld},
        {"a longer name", "com.quendar.launcher/.KioskAccessibilityServiceX\n", NotHeld},
        {"another package", "com.quendar.launcherx/.KioskAccessibilityService\n", NotHeld},
        {"nothing at all", "", Unknown},
        {"cut before its line feed", "com.quendar.launcher/.KioskAccessibilityService", Unknown},
        {"doubled", "com.quendar.launcher/.KioskAccessibilityService\n"
                    "com.quendar.launcher/.KioskAccessibilityService\n", Unknown},
        {"an exception",
         "Exception occurred while executing 'get':\njava.lang.SecurityException: denied\n",
         Unknown},
        {"a control character", "com.quendar.launcher/.KioskAccessibilityService\x1b[2J\n",
         Unknown},
        {"not UTF-8", "com.quendar.launcher/.KioskAccessibilityService\xff\n", Unknown},
        {"huge", std::string(20000, 'a') + ":com.quendar.launcher/.KioskAccessibilityService\n",
         Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accessibility_service_listed(c.output, kService), c.expected) << c.name;
    }
}

TEST(Readbacks, AccessibilitySwitchedOn) {
    const Case cases[] = {
        {"on", "1\n", Held},        {"on, crlf", "1\r\n", Held},   {"off", "0\n", NotHeld},
        {"never set", "null\n", NotHeld}, {"odd", "2\n", Unknown}, {"nothing", "", Unknown},
        {"two lines", "1\n1\n", Unknown}, {"text", "true\n", Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(accessibility_switched_on(c.output), c.expected) << c.name;
}

// A package dump as Android 11 prints it, with the launcher's block between two others.
std::string package_dump(std::string_view install_part, std::string_view header = "Packages:") {
    return std::string("Activity Resolver Table:\n  Non-Data Actions:\n      android.intent.action.MAIN:\n"
                       "        5d1a2b3 com.quendar.launcher/.MainActivity filter 8c\n\n") +
           std::string(header) +
           "\n"
           "  Package [com.quendar.launcher] (5d1a2b3):\n"
           "    userId=10123\n"
           "    pkg=Package{5d1a2b3 com.quendar.launcher}\n"
           "    requested permissions:\n"
           "      android.permission.INTERNET\n"
           "      android.permission.WRITE_SECURE_SETTINGS\n" +
           std::string(install_part) +
           "    User 0: ceDataInode=4521 installed=true hidden=false suspended=false\n"
           "      gids=[3003]\n"
           "      runtime permissions:\n"
           "        android.permission.WRITE_SECURE_SETTINGS: granted=true\n"
           "\n"
           "Hidden system packages:\n"
           "  Package [com.quendar.launcher] (77aa):\n"
           "    install permissions:\n"
           "      android.permission.WRITE_SECURE_SETTINGS: granted=true\n";
}

TEST(Readbacks, TheSecureSettingsGrantInThePackageDump) {
    const std::string granted =
        "    install permissions:\n"
        "      android.permission.INTERNET: granted=true\n"
        "      android.permission.WRITE_SECURE_SETTINGS: granted=true\n";
    const Case cases[] = {
        {"granted", package_dump(granted), Held},
        {"granted with flags",
         package_dump("    install permissions:\n"
                      "      android.permission.WRITE_SECURE_SETTINGS: granted=true, flags=[ "
                      "USER_SET ]\n"),
         Held},
        {"crlf", [&] {
             std::string out;
             for (char ch : package_dump(granted)) {
                 if (ch == '\n') out += '\r';
                 out += ch;
             }
             return out;
         }(), Held},
        {"refused", package_dump("    install permissions:\n"
                                 "      android.permission.WRITE_SECURE_SETTINGS: granted=false\n"),
         NotHeld},
        // The runtime part and the hidden system copy say granted; only the install part counts.
        {"not among the install permissions",
         package_dump("    install permissions:\n      android.permission.INTERNET: granted=true\n"),
         NotHeld},
        {"no install permissions at all", package_dump(""), NotHeld},
        {"a longer permission's name",
         package_dump("    install permissions:\n"
                      "      android.permission.WRITE_SECURE_SETTINGS_X: granted=true\n"),
         NotHeld},
        {"named twice",
         package_dump("    install permissions:\n"
                      "      android.permission.WRITE_SECURE_SETTINGS: granted=false\n"
                      "      android.permission.WRITE_SECURE_SETTINGS: granted=true\n"),
         Unknown},
        {"two install parts", package_dump(granted + granted), Unknown},
        {"an odd answer",
         package_dump("    install permissions:\n"
                      "      android.permission.WRITE_SECURE_SETTINGS: granted=maybe\n"),
         Unknown},
        {"the dump doubled", package_dump(granted) + package_dump(granted), Unknown},
        {"no Packages section", package_dump(granted, "Dexopt state:"), Unknown},
        {"not installed", "", Unknown},
        {"a refusal",
         "Permission Denial: can't dump ActivityManager from from pid=1, uid=2000\n", Unknown},
        // Cut before its install part, a block reads as one without the grant: never as held.
        {"cut in the block", package_dump(granted).substr(0, 260), NotHeld},
        // A line break inside someone's text cannot make a block of its own: the header must
        // stand at its own indentation inside "Packages:".
        {"a header at the start of a line outside the section",
         "Queries:\n  Package [com.quendar.launcher] (1):\n    install permissions:\n"
         "      android.permission.WRITE_SECURE_SETTINGS: granted=true\n",
         Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install_permission_granted(c.output, kLauncher, kPermission), c.expected)
            << c.name;
    }
}

TEST(Readbacks, TheDozeWhitelist) {
    const Case cases[] = {
        {"added by the user",
         "system-excidle,com.android.providers.downloads,10010\nsystem,com.google.android.gms,"
         "10087\nuser,com.quendar.launcher,10123\n",
         Held},
        {"by the system image", "system,com.quendar.launcher,10123\n", Held},
        {"crlf", "user,com.quendar.launcher,10123\r\n", Held},
        {"only out of the power saver", "system-excidle,com.quendar.launcher,10123\n", NotHeld},
        {"not listed", "system,com.google.android.gms,10087\n", NotHeld},
        {"nothing listed", "", NotHeld},
        {"another package", "user,com.quendar.launcherx,10123\n", NotHeld},
        {"doubled", "user,com.quendar.launcher,10123\nuser,com.quendar.launcher,10123\n", Held},
        {"a refusal", "Permission Denial: can't dump DeviceIdleController from pid=1\n", Unknown},
        {"a refusal beside a list", "system,com.google.android.gms,10087\nError: denied\n",
         Unknown},
        {"an app id that is not a number", "user,com.quendar.launcher,x\n", Unknown},
        {"an unknown kind", "maker,com.quendar.launcher,10123\n", Unknown},
        {"a huge app id", "user,com.quendar.launcher,123456789012\n", Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doze_whitelisted(c.output, kLauncher), c.expected) << c.name;
    }
}

TEST(Readbacks, TheExportedAllowedListAsASet) {
    using List = std::vector<std::string>;
    EXPECT_EQ(allowed_list_matches(List{"com.b", "com.a"}, {"com.a", "com.b"}), Held);
    EXPECT_EQ(allowed_list_matches(List{"com.a", "com.a"}, {"com.a"}), Held);
    EXPECT_EQ(allowed_list_matches(List{}, {}), Held);
    EXPECT_EQ(allowed_list_matches(List{"com.a"}, {"com.a", "com.b"}), NotHeld);
    EXPECT_EQ(allowed_list_matches(List{"com.a", "com.c"}, {"com.a"}), NotHeld);
    EXPECT_EQ(allowed_list_matches(std::nullopt, {}), Unknown);
}

TEST(Lockdown, EveryPieceNotReadBackAsHeldIsMissingWithWhatToDo) {
    LockdownReadings all;
    all.device_owner = all.configuration = all.accessibility_service = all.accessibility_on =
        all.secure_settings = all.battery = Held;
    EXPECT_TRUE(lockdown_of(all, adb::Maker::Other).complete());

    auto partly = all;
    partly.accessibility_on = NotHeld;
    partly.secure_settings = Unknown;
    auto lockdown = lockdown_of(partly, adb::Maker::Xiaomi);
    EXPECT_EQ(lockdown.missing,
              (std::vector<std::string>{"accessibilityService", "secureSettingsPermission"}));
    ASSERT_EQ(lockdown.advice.size(), 2u);
    EXPECT_EQ(lockdown.advice[0].first, "accessibilityService");
    EXPECT_NE(lockdown.advice[0].second.find(texts::kCheckSettingsXiaomi), std::string::npos);
    EXPECT_NE(lockdown.advice[1].second.find(texts::kCheckSettingsXiaomi), std::string::npos);

    const LockdownReadings none;
    lockdown = lockdown_of(none, adb::Maker::Oplus);
    EXPECT_EQ(lockdown.missing.size(), run_events::kLockdownCodes.size());
    EXPECT_EQ(lockdown.advice[0].second, texts::kLockdownDeviceOwner);
    EXPECT_NE(lockdown.advice[2].second.find(texts::kCheckSettingsOplus), std::string::npos);
    EXPECT_EQ(lockdown.advice[4].second, texts::kLockdownBattery);
    EXPECT_EQ(lockdown_json(lockdown)["complete"], false);
    EXPECT_EQ(lockdown_json(lockdown_of(all, adb::Maker::Other)).dump(),
              R"({"complete":true,"missing":[],"advice":[]})");
}

// The advice names each maker's switch as the phone check does, with the read-back's own button.
TEST(Lockdown, TheSwitchInThePhoneChecksWords) {
    const LockdownReadings none;
    for (auto [maker, sentence] : {std::pair{adb::Maker::Xiaomi, texts::kCheckSettingsXiaomi},
                                   std::pair{adb::Maker::Oplus, texts::kCheckSettingsOplus},
                                   std::pair{adb::Maker::Samsung, texts::kCheckSettingsRefused},
                                   std::pair{adb::Maker::Other, texts::kCheckSettingsRefused}}) {
        const auto lockdown = lockdown_of(none, maker);
        for (std::size_t i : {2u, 3u}) {
            const auto& advice = lockdown.advice[i].second;
            EXPECT_NE(advice.find(sentence), std::string::npos) << advice;
            EXPECT_EQ(advice.find("Tekrar kontrol et"), std::string::npos) << advice;
            EXPECT_NE(advice.find("\"Tekrar Dene\"ye bas."), std::string::npos) << advice;
        }
    }
}

}  // namespace
}  // namespace tavelle::device_owner
