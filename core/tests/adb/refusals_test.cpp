// Naming makers' refusals: every refusal text that real phones were seen to print (as adb hands
// them over: with cmd's "Exception occurred" line, stack lines, CRLF endings), the answers that
// are no refusal, hostile answers, and the maker read from a phone's properties.

#include "adb/refusals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "lib/core_texts.hpp"

namespace tavelle::adb {
namespace {

using Command = RefusedCommand;

// Builds the answer of a service run through cmd: a header naming the verb, the exception text on
// a line of its own, then two stack lines that start with a tab. Pass the text without a closing
// line break, since one is added here. The settings row built this way expects the same refusal as
// the bare row beside it, so read_refusal has to look past the first line and ignore what follows
// the message.
std::string exception(std::string_view verb, std::string_view text) {
    return "Exception occurred while executing '" + std::string(verb) + "':\n" + std::string(text) +
           "\n\tat com.android.server.pm.PackageManagerShellCommand.onCommand("
           "PackageManagerShellCommand.java:230)\n"
           "\tat com.android.modules.utils.BasicShellCommandHandler.exec("
           "BasicShellCommandHandler.java:97)\n";
}

// Turns line feeds into CRLF, so "a\nb\n" becomes "a\r\nb\r\n". Give it text with bare line feeds:
// a "\r\n" already in the input would come out as "\r\r\n", an ending these rows do not mean to
// test.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One row of the tables below: the command that was run, what it printed, and the refusal
// read_refusal should name. An empty refusal, written {} in the tables, means that the output must
// name none. The command belongs to the row because the same output can mean something under one
// command and nothing under another.
struct Case {
    // Streamed into the failure message, where it is what tells one row of a loop from the next,
    // so keep it distinct within its table.
    const char* name;
    Command command;
    std::string output;
    std::optional<Refusal> refusal;
};

TEST(Refusals, EveryKnownRefusalText) {
    // Used both bare, as install-commit prints it, and behind adb's "failed to install <path>: ".
    // The match therefore cannot insist that "Failure [" opens the line, nor rely on a particular
    // apk path.
    const std::string restricted =
        "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]";
    // Names WRITE_SECURE_SETTINGS, while the "settings put, system" row names WRITE_SETTINGS. Both
    // expect the same code, so the permission at the end must not decide the match.
    const std::string settings =
        "java.lang.SecurityException: Permission denial: writing to settings "
        "requires:android.permission.WRITE_SECURE_SETTINGS";
    // Carries the method name "grantRuntimePermission: " before the message. Another row leaves
    // that name out and expects the same refusal, so the prefix has to stay optional for the
    // reader.
    const std::string grant =
        "java.lang.SecurityException: grantRuntimePermission: Neither user 2000 nor current "
        "process has android.permission.GRANT_RUNTIME_PERMISSIONS.";
    // The header line alone, where exception() would add stack lines too. Rows without it start
    // straight at "java.lang." as the older dpm tool does. The two "several users" rows differ in
    // this and in the closing full stop, and both must give ExtraUsers.
    const std::string owner_header = "Exception occurred while executing 'set-device-owner':\n";
    // Several rows repeat one refusal in another wrapping: bare, behind adb's prefix, under the
    // cmd header, or with CRLF endings. The wrapping must not change the code. The command does: a
    // SecurityException gives ShellPermissionsBlocked in the Setting, Grant and DeviceOwner rows,
    // but ClearBlocked in the Clear rows. When a phone prints a new form, add a row and keep the
    // old ones, since older systems still print theirs.
    const Case cases[] = {
        // Installs: Xiaomi, Play Protect, HyperOS on Android 16, vivo.
        {"adb install, Xiaomi", Command::Install,
         "Performing Streamed Install\nadb: failed to install /opt/tavelle/launcher.apk: " +
             restricted + "\n",
         Refusal::InstallBlocked},
        {"install-commit, Xiaomi", Command::Install, restricted + "\n", Refusal::InstallBlocked},
        {"Xiaomi, CRLF", Command::Install,
         crlf("Performing Streamed Install\nadb: failed to install a.apk: " + restricted + "\n"),
         Refusal::InstallBlocked},
        {"Play Protect", Command::Install,
         "Performing Streamed Install\nadb: failed to install a.apk: "
         "Failure [INSTALL_FAILED_VERIFICATION_FAILURE]\n",
         Refusal::InstallBlocked},
        {"HyperOS, Android 16", Command::Install,
         "Performing Streamed Install\nadb: failed to install a.apk: Failure "
         "[INSTALL_FAILED_VERIFICATION_FAILURE: Install not allowed for "
         "file:///data/app/vmdl2116103098.tmp]\n",
         Refusal::InstallBlocked},
        {"vivo", Command::Install, "Failure [INSTALL_FAILED_ABORTED: User rejected permissions]\n",
         Refusal::InstallBlocked},
        // Settings and permissions: Xiaomi, OPPO/realme/OnePlus.
        {"settings put", Command::Setting, exception("put", settings),
         Refusal::ShellPermissionsBlocked},
        {"settings put, bare", Command::Setting, settings + "\n", Refusal::ShellPermissionsBlocked},
        {"settings put, system", Command::Setting,
         "java.lang.SecurityException: Permission denial: writing to settings "
         "requires:android.permission.WRITE_SETTINGS\n",
         Refusal::ShellPermissionsBlocked},
        {"pm grant", Command::Grant, exception("grant", grant), Refusal::ShellPermissionsBlocked},
        {"pm grant, CRLF", Command::Grant, crlf(exception("grant", grant)),
         Refusal::ShellPermissionsBlocked},
        {"pm grant without the method", Command::Grant,
         "java.lang.SecurityException: Neither user 2000 nor current process has "
         "android.permission.GRANT_RUNTIME_PERMISSIONS.\n",
         Refusal::ShellPermissionsBlocked},
        // Data clearing: Xiaomi, OPPO in both of its forms.
        {"pm clear, Xiaomi", Command::Clear,
         exception("clear",
                   "java.lang.SecurityException: PID 14124 does not have permission "
                   "android.permission.CLEAR_APP_USER_DATA to clear data of package "
                   "com.whatsapp"),
         Refusal::ClearBlocked},
        {"pm clear, OPPO", Command::Clear,
         exception("clear", "java.lang.SecurityException: adb clearing user data is forbidden."),
         Refusal::ClearBlocked},
        {"pm clear, OPPO on Android 8", Command::Clear,
         "Security exception: adb clearing user data is forbidden.\n\n"
         "java.lang.SecurityException: adb clearing user data is forbidden.\n"
         "\tat com.android.server.am.ColorClearDataProtectManager."
         "interceptClearUserDataIfNeeded(ColorClearDataProtectManager.java:110)\n",
         Refusal::ClearBlocked},
        // The device owner, Android 12 on and the older dpm tool.
        {"several users", Command::DeviceOwner,
         owner_header + "java.lang.IllegalStateException: Not allowed to set the device owner "
                        "because there are already several users on the device.\n",
         Refusal::ExtraUsers},
        {"several users, Android 11", Command::DeviceOwner,
         "java.lang.IllegalStateException: Not allowed to set the device owner because there "
         "are already several users on the device\n\tat android.os.Parcel.createException("
         "Parcel.java:2075)\n",
         Refusal::ExtraUsers},
        {"another owner", Command::DeviceOwner,
         owner_header + "java.lang.IllegalStateException: Trying to set the device owner "
                        "(com.quendar.launcher/.OdakDeviceAdmin), but device owner "
                        "(com.toolbox/.Admin) is already set.\n",
         Refusal::OtherOwner},
        {"another owner, older form", Command::DeviceOwner,
         "java.lang.IllegalStateException: Trying to set the device owner, but device owner is "
         "already set.\n",
         Refusal::OtherOwner},
        {"Family Link", Command::DeviceOwner,
         owner_header + "java.lang.IllegalStateException: Trying to set the device owner "
                        "(com.quendar.launcher/.OdakDeviceAdmin), but the user already has a "
                        "profile owner (com.google.android.gms/.kids.account.receiver."
                        "ProfileOwnerReceiver).\n",
         Refusal::ProfileOwner},
        {"ColorOS", Command::DeviceOwner,
         owner_header +
             "java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99\n",
         Refusal::MakerRefusesOwner},
        {"ColorOS, CRLF", Command::DeviceOwner,
         crlf("java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99\n"),
         Refusal::MakerRefusesOwner},
        {"Xiaomi, Android 12 on", Command::DeviceOwner,
         owner_header + "java.lang.SecurityException: Calling identity is not authorized\n",
         Refusal::ShellPermissionsBlocked},
        {"Xiaomi, Android 10", Command::DeviceOwner,
         "java.lang.SecurityException: Neither user 2000 nor current process has "
         "android.permission.MANAGE_DEVICE_ADMINS.\n",
         Refusal::ShellPermissionsBlocked},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists the rows that a changed
    // pattern breaks instead of stopping at the first.
    for (const auto& c : cases) {
        EXPECT_EQ(read_refusal(c.command, c.output), c.refusal) << c.name;
    }
}

TEST(Refusals, AnswersThatAreNoMakerRefusal) {
    // Many rows are near misses of the refusals above, and they keep the patterns from growing too
    // wide. INSTALL_FAILED_ABORTED counts with "User rejected permissions" but not with "Session
    // was abandoned"; a SecurityException from a grant does not count when the permission is not
    // changeable; the ProvisioningPreCondition text needs its number. Matching on the failure code
    // or exception class alone would break these rows.
    const Case cases[] = {
        {"install success", Command::Install, "Performing Streamed Install\nSuccess\n", {}},
        {"commit success, CRLF", Command::Install, "Success\r\n", {}},
        {"downgrade",
         Command::Install,
         "adb: failed to install a.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade "
         "detected: Update version code 34 is older than current 35]\n",
         {}},
        {"old target",
         Command::Install,
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK "
         "version 23, but found 22]\n",
         {}},
        {"the owner's own restriction",
         Command::Install,
         "java.lang.SecurityException: User restriction prevents installing\n",
         {}},
        {"aborted for another reason",
         Command::Install,
         "Failure [INSTALL_FAILED_ABORTED: Session was abandoned]\n",
         {}},
        {"settings put success", Command::Setting, "", {}},
        {"grant, not changeable",
         Command::Grant,
         exception("grant",
                   "java.lang.SecurityException: Permission android.permission.QUERY_ALL_PACKAGES "
                   "requested by package com.x is not a changeable permission type"),
         {}},
        {"grant, unknown package",
         Command::Grant,
         exception("grant", "java.lang.IllegalArgumentException: Unknown package: com.x"),
         {}},
        {"clear success", Command::Clear, "Success\n", {}},
        {"clear failed", Command::Clear, "Failed\n", {}},
        {"owner set",
         Command::DeviceOwner,
         "Success: Device owner set to package ComponentInfo{com.quendar.launcher/"
         "com.quendar.launcher.OdakDeviceAdmin}\n",
         {}},
        {"accounts are the clearance's",
         Command::DeviceOwner,
         "java.lang.IllegalStateException: Not allowed to set the device owner because there "
         "are already some accounts on the device\n",
         {}},
        {"unknown admin",
         Command::DeviceOwner,
         "java.lang.IllegalArgumentException: Unknown admin: ComponentInfo{com.x/com.x.A}\n",
         {}},
        {"already provisioned",
         Command::DeviceOwner,
         "java.lang.IllegalStateException: Trying to set device owner but device is already "
         "provisioned.\n",
         {}},
        {"precondition without a number",
         Command::DeviceOwner,
         "java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: \n",
         {}},
        {"empty", Command::DeviceOwner, "", {}},
        // The right text, answered to another command, names nothing.
        {"a settings refusal read as a clear",
         Command::Clear,
         "java.lang.SecurityException: Permission denial: writing to settings requires:x\n",
         {}},
        {"an install refusal read as a setting",
         Command::Setting,
         "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]\n",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_refusal(c.command, c.output), c.refusal) << c.name;
    }
}

// Tests that a refusal's words count only in the right place. Two rows do expect a refusal, so
// that a reader which simply gives up on odd input fails as well: one has a genuine line after a
// very long one, the other has control characters near the end of its message.
TEST(Refusals, HostileAnswersNameNoFalseRefusal) {
    const std::string restricted = "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled]";
    // Has no line break of its own, so the rows can set it inside another message, behind an
    // escape sequence, or on a separate line. Only that last placement is expected to count.
    const std::string precondition =
        "java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99";
    // In the first row a "Success" line comes before the refusal text, and the success has to win.
    // The two megabyte rows form a pair: 1 << 20 extra characters on the refusal's own line make
    // it count for nothing, while the same amount on an earlier line must not hide the refusal
    // after it. The NUL row adds '\0' as a char, because a std::string made from one literal would
    // end at the NUL and the rest would not be tested.
    const Case cases[] = {
        // An app named after a refusal, as a label or a package would show it.
        {"inside a label",
         Command::Install,
         "Performing Streamed Install\nSuccess\n" + restricted + "\n",
         {}},
        {"mid-line", Command::Install, "Installed app: " + restricted + "\n", {}},
        {"mid-line exception",
         Command::DeviceOwner,
         "java.lang.IllegalArgumentException: Unknown admin: ComponentInfo{com.x/" + precondition +
             "}\n",
         {}},
        {"after a control character", Command::DeviceOwner, "\x1b[2K" + precondition + "\n", {}},
        {"a megabyte line", Command::Install, restricted + std::string(1 << 20, 'x') + "\n", {}},
        {"behind a megabyte", Command::DeviceOwner,
         std::string(1 << 20, 'a') + "\n" + precondition + "\n", Refusal::MakerRefusesOwner},
        {"a refusal without its end",
         Command::Install,
         "Failure [INSTALL_FAILED_USER_RESTRICTED",
         {}},
        {"a lower-case code",
         Command::Install,
         "failure [install_failed_user_restricted: Install canceled by user]\n",
         {}},
        {"NUL bytes",
         Command::Setting,
         std::string("java.lang.Security") + '\0' +
             "Exception: Permission denial: writing to settings requires:x\n",
         {}},
        {"line breaks only", Command::Clear, "\n\n\r\n\n", {}},
        {"a refusal split over two lines",
         Command::Clear,
         "java.lang.SecurityException: adb clearing\nuser data is forbidden.\n",
         {}},
        {"control characters inside the message", Command::Grant,
         "java.lang.SecurityException: Neither user 2000 nor current process has "
         "android.permission.GRANT_RUNTIME_PERMISSIONS\x07\x1b.\n",
         Refusal::ShellPermissionsBlocked},
    };
    // The expected values differ within this table, so compare with the row's own refusal and do
    // not shorten this to a check for no refusal.
    for (const auto& c : cases) {
        EXPECT_EQ(read_refusal(c.command, c.output), c.refusal) << c.name;
    }
}

// The second argument is the switch's value as read from the phone. "1\n" has to count as on
// despite its line break, and then the answer is to confirm on the phone. An empty value and "0"
// both leave the install blocked. For Samsung the same "1" changes nothing, so the maker must be
// checked along with the value.
TEST(Refusals, XiaomiInstallRefusedWithItsSwitchOn) {
    EXPECT_EQ(install_refusal_on(Maker::Xiaomi, "1\n"), Refusal::InstallConfirmOnPhone);
    EXPECT_EQ(install_refusal_on(Maker::Xiaomi, ""), Refusal::InstallBlocked);
    EXPECT_EQ(install_refusal_on(Maker::Xiaomi, "0"), Refusal::InstallBlocked);
    EXPECT_EQ(install_refusal_on(Maker::Samsung, "1"), Refusal::InstallBlocked);
}

TEST(Refusals, EachCodeHasItsNameAndACoreSentencePerMaker) {
    // Written out by hand: a new Refusal has to be added here and to the set of names further
    // down, or neither its name nor its sentences are checked.
    const Refusal all[] = {Refusal::InstallBlocked,
                           Refusal::ShellPermissionsBlocked,
                           Refusal::ExtraUsers,
                           Refusal::OtherOwner,
                           Refusal::ProfileOwner,
                           Refusal::MakerMayRefuseOwner,
                           Refusal::InstallConfirmOnPhone,
                           Refusal::ClearBlocked,
                           Refusal::MakerRefusesOwner};
    const Maker makers[] = {Maker::Xiaomi, Maker::Samsung, Maker::Oplus,     Maker::Vivo,
                            Maker::Huawei, Maker::Honor,   Maker::Transsion, Maker::Other};
    // Holds the texts that a refusal sentence may be made of. Wording put together in code without
    // an entry in texts::kAll fails the check below, even if it reads well.
    std::set<std::string_view> core;
    for (const auto& text : texts::kAll)
        core.insert(text.text);
    // A core text, or a core text whose every "{}" holds a core text: the page renders both.
    const auto made_of_core_texts = [&](std::string_view sentence) {
        // Settles sentences that are a core text as they stand, so the search through patterns
        // runs just for composed ones.
        if (core.contains(sentence)) return true;
        // Matches text against a pattern by filling its holes from left to right. With pattern "A
        // {} B" and text "A x B", the fixed "A " is cut from both, the core text "x" fills the
        // hole, and the call on what is left compares " B" with " B". It is a std::function taken
        // by reference because the lambda calls itself, which an auto variable cannot do in its
        // own initializer.
        const std::function<bool(std::string_view, std::string_view)> fills =
            [&](std::string_view pattern, std::string_view text) {
                const auto hole = pattern.find("{}");
                // With no hole left, the remainders must be equal. Text left over after the last
                // hole therefore fails, as does a pattern whose ending is missing from the text.
                if (hole == std::string_view::npos) return pattern == text;
                // This test also makes the cut that follows valid: text is known to hold at least
                // hole characters, and remove_prefix with more than the view's size is undefined.
                if (!text.starts_with(pattern.substr(0, hole))) return false;
                text.remove_prefix(hole);
                // Drops the fixed part and the two characters of "{}". The pattern gets shorter
                // with each nested call, so the recursion ends after as many levels as there are
                // holes, even if a hole were filled by an empty text.
                pattern.remove_prefix(hole + 2);
                // Tries the core texts in turn and goes on when the rest does not fit. This
                // matters where one text begins another: with "ab" and "abc" both known, "ab" may
                // fit the hole first and leave a stray "c", and the longer one must still get its
                // turn.
                for (std::string_view part : core) {
                    // Texts that have a hole themselves are left out as fillings, so composition
                    // is one level deep: a sentence made by filling a pattern with another filled
                    // pattern is not accepted.
                    if (part.find("{}") == std::string_view::npos && text.starts_with(part) &&
                        fills(pattern, text.substr(part.size()))) {
                        return true;
                    }
                }
                return false;
            };
        // Patterns without a hole are skipped because the exact lookup at the start has already
        // covered them.
        return std::any_of(core.begin(), core.end(), [&](std::string_view pattern) {
            return pattern.find("{}") != std::string_view::npos && fills(pattern, sentence);
        });
    };
    // Keeps views, not copies, until the comparison with the written-out names, so
    // refusal_code_name has to return text that outlives the call.
    std::set<std::string_view> names;
    for (Refusal refusal : all) {
        // insert().second is false when the name is already in the set, which catches two refusals
        // sharing one name.
        EXPECT_TRUE(names.insert(refusal_code_name(refusal)).second);
        // Runs through 9 refusals and 8 makers, 72 sentences in total. Pairs without wording of
        // their own are included, so refusal_sentence needs a fallback made of core texts for them
        // too.
        for (Maker maker : makers) {
            EXPECT_TRUE(made_of_core_texts(refusal_sentence(refusal, maker)))
                << refusal_code_name(refusal) << " on " << maker_name(maker);
        }
    }
    // The steps that remove another user are the phone check's, whether or not it names the user.
    EXPECT_NE(refusal_sentence(Refusal::ExtraUsers, Maker::Samsung).find(texts::kRemoveSecureFolder),
              std::string::npos);
    EXPECT_NE(refusal_sentence(Refusal::ExtraUsers, Maker::Xiaomi).find(texts::kRemoveDualApps),
              std::string::npos);
    EXPECT_NE(refusal_sentence(Refusal::ExtraUsers, Maker::Oplus).find(texts::kRemoveAppClone),
              std::string::npos);
    // Compares whole sets, so a missing, extra or renamed code fails, while the order written here
    // does not matter. The names are spelled out so that changing one in the code has to be a
    // deliberate change here as well.
    EXPECT_EQ(names, (std::set<std::string_view>{"installBlocked", "shellPermissionsBlocked",
                                                 "extraUsers", "otherOwner", "profileOwner",
                                                 "makerMayRefuseOwner", "installConfirmOnPhone",
                                                 "clearBlocked", "makerRefusesOwner"}));
    // The maker's own words where it has its own switch.
    EXPECT_NE(refusal_sentence(Refusal::InstallBlocked, Maker::Xiaomi).find("Install via USB"),
              std::string_view::npos);
    // Looks for the switch's name as a literal instead of through a constant from texts. If a core
    // text were reworded and lost that name, the check against core texts would still pass, but
    // this one would not.
    EXPECT_NE(refusal_sentence(Refusal::InstallBlocked, Maker::Samsung).find("Auto Blocker"),
              std::string_view::npos);
    // find compares bytes, so this literal and the core text must hold the same UTF-8 form of the
    // Turkish letters. A letter stored as a base letter plus a combining mark looks the same but
    // does not match.
    EXPECT_NE(refusal_sentence(Refusal::ShellPermissionsBlocked, Maker::Xiaomi)
                  .find("USB hata ayıklama (Güvenlik ayarları)"),
              std::string_view::npos);
    EXPECT_NE(
        refusal_sentence(Refusal::ClearBlocked, Maker::Oplus).find("Disable permission monitoring"),
        std::string_view::npos);
    EXPECT_NE(refusal_sentence(Refusal::ExtraUsers, Maker::Samsung).find("Güvenli Klasör"),
              std::string_view::npos);
    // Compared in full, unlike the searches above, so any change to this sentence has to be made
    // here too.
    EXPECT_EQ(install_confirm_waiting_sentence(), "Telefonda 'Yükle'ye dokun");
    // One switch lets the computer change settings, grant permissions and clear app data: one
    // sentence names it, the phone check's.
    for (int m = 0; m <= static_cast<int>(Maker::Other); ++m) {
        // The loop counts from 0 up to Other, which relies on the values of Maker having no gaps
        // and on Other being the last. A maker added before Other is covered without a change
        // here; one added after it would be left out, as it would be from the hand-written makers
        // list.
        const auto maker = static_cast<Maker>(m);
        EXPECT_EQ(refusal_sentence(Refusal::ClearBlocked, maker), settings_switch_sentence(maker));
        EXPECT_EQ(refusal_sentence(Refusal::ShellPermissionsBlocked, maker),
                  settings_switch_sentence(maker));
    }
    // The loop shows just that the sentences agree with one another. These three lines tie them to
    // actual texts: one for Xiaomi, one for Oplus, and kCheckSettingsRefused for Samsung.
    EXPECT_EQ(settings_switch_sentence(Maker::Xiaomi), texts::kCheckSettingsXiaomi);
    EXPECT_EQ(settings_switch_sentence(Maker::Oplus), texts::kCheckSettingsOplus);
    EXPECT_EQ(settings_switch_sentence(Maker::Samsung), texts::kCheckSettingsRefused);
}

// Checks that the maker is decided from ROM properties first of all: a phone with "Xiaomi" as both
// manufacturer and brand, but no MIUI or HyperOS property, is Other. The Transsion brands are the
// exception in this table, recognised by brand or manufacturer.
TEST(Makers, FromTheirRomProperties) {
    using Props = std::map<std::string, std::string, std::less<>>;
    struct MakerCase {
        const char* name;
        Props properties;
        Maker maker;
    };
    // The rows also fix how values are read. An empty or blank value counts as absent, but an
    // escape sequence counts as present. Brand matching ignores case and a trailing line break, so
    // "TECNO\r\n" is Transsion, and it wants a whole word, so "itelligent" is not itel. "INFINIX
    // MOBILITY LIMITED" shows that more words may follow, yet "tecno " followed by a megabyte of
    // text names no maker.
    const MakerCase cases[] = {
        {"MIUI",
         {{"ro.miui.ui.version.name", "V14"}, {"ro.product.brand", "Redmi"}},
         Maker::Xiaomi},
        {"HyperOS",
         {{"ro.mi.os.version.name", "OS1.0"}, {"ro.miui.ui.version.name", ""}},
         Maker::Xiaomi},
        {"One UI", {{"ro.build.version.oneui", "60101"}}, Maker::Samsung},
        {"ColorOS", {{"ro.build.version.opporom", "V13.1"}}, Maker::Oplus},
        {"OxygenOS",
         {{"ro.build.version.oplusrom", "V13.1"}, {"ro.product.brand", "OnePlus"}},
         Maker::Oplus},
        {"Funtouch", {{"ro.vivo.os.name", "Funtouch"}}, Maker::Vivo},
        {"OriginOS", {{"ro.vivo.os.version", "4.0"}}, Maker::Vivo},
        {"EMUI", {{"ro.build.version.emui", "EmotionUI_12.0.0"}}, Maker::Huawei},
        {"MagicOS", {{"ro.build.version.magic", "MagicOS_7.1"}}, Maker::Honor},
        {"Infinix", {{"ro.product.manufacturer", "INFINIX MOBILITY LIMITED"}}, Maker::Transsion},
        {"TECNO", {{"ro.product.brand", "TECNO\r\n"}}, Maker::Transsion},
        {"itel", {{"ro.product.brand", "itel"}}, Maker::Transsion},
        {"not itel", {{"ro.product.brand", "itelligent"}}, Maker::Other},
        {"General Mobile", {{"ro.product.manufacturer", "General Mobile"}}, Maker::Other},
        // Without its ROM a maker's phone has none of the ROM's switches.
        {"Xiaomi on Android One",
         {{"ro.product.manufacturer", "Xiaomi"}, {"ro.product.brand", "xiaomi"}},
         Maker::Other},
        {"nothing read", {}, Maker::Other},
        {"blanks and line breaks only", {{"ro.miui.ui.version.name", " \r\n\t"}}, Maker::Other},
        {"a megabyte brand",
         {{"ro.product.brand", "tecno " + std::string(1 << 20, 'x')}},
         Maker::Other},
        {"control characters count as a value",
         {{"ro.build.version.oneui", "\x1b[31m"}},
         Maker::Samsung},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maker_from_properties(c.properties), c.maker) << c.name;
    }
    // Ties the table to the list of properties requested from the phone. Without this, a maker
    // could be recognised from a map written in a test and still be missed on a real phone,
    // because its property was not requested.
    for (const auto& c : cases) {
        for (const auto& [name, value] : c.properties) {
            // The range comes from separate calls, so maker_properties() has to give the same
            // sequence each time. Returning a fresh container by value would pair iterators of
            // different containers, which is undefined.
            EXPECT_NE(std::find(maker_properties().begin(), maker_properties().end(), name),
                      maker_properties().end())
                << name << " is read for the maker but not asked for";
        }
    }
    EXPECT_EQ(maker_name(Maker::Oplus), "oplus");
    EXPECT_EQ(maker_name(Maker::Other), "other");
}

}  // namespace
}  // namespace tavelle::adb
