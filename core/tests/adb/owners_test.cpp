// Who owns the phone, from `dpm list-owners` (Android 12 on) and `dumpsys device_policy` (every
// version from 8), as each version prints them; and every text that is not Android's read as
// unknown, never as an owner.
#include "adb/owners.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavelle::adb {
namespace {

// The package both role questions are asked about. The texts and launcher_owner() spell the same
// name out themselves, so changing it here alone would turn the expected answers round.
constexpr std::string_view kLauncher = "com.quendar.launcher";

// The owner both readers must arrive at: package, admin component, user. The list prints the class
// in short form (/.OdakDeviceAdmin), while the dump's ComponentInfo{...} repeats the package in
// it, so equality with this one value holds the dump reader to shortening the class.
PhoneOwner launcher_owner() {
    // Package and component are both text, so swapping them would still compile and only show as
    // failed comparisons.
    return {"com.quendar.launcher", "com.quendar.launcher/.OdakDeviceAdmin", 0};
}

// An answer that was read and understood. Called with std::nullopt it means that nobody owns the
// phone, which is not the same as a default PhoneOwners, whose known is false: that one says
// nothing could be learned.
PhoneOwners known(std::optional<PhoneOwner> device, std::vector<PhoneOwner> profiles = {}) {
    return {true, std::move(device), std::move(profiles)};
}

// What `adb shell dpm list-owners` gives on Android 8 to 11 over the old shell protocol, its
// standard error on the same stream: the old tool's usage (here 11's) and the error.
constexpr std::string_view kOldDpmUsage =
    "usage: dpm [subcommand] [options]\n"
    "usage: dpm set-active-admin [ --user <USER_ID> | current ] <COMPONENT>\n"
    "usage: dpm set-device-owner [ --user <USER_ID> | current *EXPERIMENTAL* ] [ --name <NAME> ] "
    "<COMPONENT>\n"
    "usage: dpm set-profile-owner [ --user <USER_ID> | current ] [ --name <NAME> ] <COMPONENT>\n"
    "usage: dpm remove-active-admin [ --user <USER_ID> | current ] [ --name <NAME> ] <COMPONENT>\n"
    "\n"
    "dpm set-active-admin: Sets the given component as active admin for an existing user.\n"
    "\n"
    "Error: unknown command 'list-owners'\n";

// The device-owner part of `dumpsys device_policy` on Android 8 to 11 ...
constexpr std::string_view kDumpOwned8 =
    "Current Device Policy Manager state:\n"
    "  Device Owner: \n"
    "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
    "    name=\n"
    "    package=com.quendar.launcher\n"
    "    canAccessDeviceIds=true\n"
    "    User ID: 0\n"
    "\n"
    "  Enabled Device Admins (User 0, provisioningState: 3):\n"
    "    com.quendar.launcher/.OdakDeviceAdmin:\n"
    "      uid=10123\n"
    "      testOnlyAdmin=false\n"
    "      policies:\n"
    "        wipe-data\n";

// ... and on 12 to 15, with the immutable state first and a profile owner of a work profile.
constexpr std::string_view kDumpOwned14 =
    "Current Device Policy Manager state:\n"
    "  Immutable state:\n"
    "    mHasFeature=true\n"
    "    mIsWatch=false\n"
    "  Device Owner: \n"
    "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
    "    name=\n"
    "    package=com.quendar.launcher\n"
    "    isOrganizationOwnedDevice=true\n"
    "    User ID: 0\n"
    "\n"
    "  Profile Owner (User 10): \n"
    "    admin=ComponentInfo{com.example.mdm/com.example.mdm.work.Admin$Receiver}\n"
    "    name=Work\n"
    "    package=com.example.mdm\n"
    "\n"
    "  Enabled Device Admins (User 0, provisioningState: 3):\n"
    "    com.quendar.launcher/.OdakDeviceAdmin:\n"
    "      uid=10123\n";

// A whole dump with no Device Owner block, which must read as known and unowned. The Enabled
// Device Admins line matters here: a dump without it counts as cut short and therefore unknown, so
// an absent owner proves something only when that line is there.
constexpr std::string_view kDumpUnowned =
    "Current Device Policy Manager state:\n"
    "  Immutable state:\n"
    "    mHasFeature=true\n"
    "\n"
    "  Enabled Device Admins (User 0, provisioningState: 0):\n"
    "\n"
    "  Constants:\n";

// Every row feeds one text to each reader and compares the whole result, so a wrong user number,
// component or extra profile fails as surely as a wrong package. The two texts of a row are read
// apart from each other and need not agree: in "12 to 15, owned" the list names the device owner
// alone, while the dump adds the work profile.
TEST(OwnersAnswers, ReadTheWayEachAndroidVersionPrintsThem) {
    // An expected value written as {} stands for unknown, not for a phone without an owner; that
    // one is known(std::nullopt).
    struct Case {
        const char* what;
        std::string list_owners;
        std::string dump;
        PhoneOwners from_list;
        PhoneOwners from_dump;
    };
    // The work profile's owner as both readers must give it. In the dump its class is
    // com.example.mdm.work.Admin$Receiver; only the package is cut from the front, which leaves
    // .work.Admin$Receiver with its inner package and its dollar sign. That block has no User ID
    // line, so the 10 comes from its heading, "Profile Owner (User 10)".
    const PhoneOwner work{"com.example.mdm", "com.example.mdm/.work.Admin$Receiver", 10};
    const std::string owned8(kDumpOwned8);
    // Some rows hold rules of their own. An added Affiliated role does no harm, and
    // ManagedProfileOwner(...) beside ProfileOwner still makes one profile entry. The class
    // com.other.Admin stays in full because it does not lie under the package com.other.mdm. A
    // profile owner of user 0 goes among the profiles and leaves the device owner empty. An empty
    // dump is unknown even where the list of the same row is read.
    const Case cases[] = {
        {"8 to 11, owned: the old dpm has no list-owners",
         std::string(kOldDpmUsage),
         owned8,
         {},
         known(launcher_owner())},
        {"8 to 11 with the shell protocol: nothing on standard output",
         "",
         owned8,
         {},
         known(launcher_owner())},
        {"8 to 11, CRLF endings",
         std::string(kOldDpmUsage),
         "Current Device Policy Manager state:\r\n  Device Owner: \r\n"
         "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\r\n"
         "    name=\r\n    package=com.quendar.launcher\r\n    User ID: 0\r\n\r\n"
         "  Enabled Device Admins (User 0, provisioningState: 3):\r\n",
         {},
         known(launcher_owner())},
        {"8 to 11, not owned",
         std::string(kOldDpmUsage),
         std::string(kDumpUnowned),
         {},
         known(std::nullopt)},
        {"12 to 15, owned",
         "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated\n",
         std::string(kDumpOwned14), known(launcher_owner()), known(launcher_owner(), {work})},
        {"12 to 15, owned and a work profile",
         "2 owners:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\n"
         "User 10: admin=com.example.mdm/.work.Admin$Receiver,ProfileOwner,"
         "ManagedProfileOwner(parentUserId=0)\n",
         std::string(kDumpOwned14), known(launcher_owner(), {work}),
         known(launcher_owner(), {work})},
        {"12 to 15, not owned", "no owners\n", std::string(kDumpUnowned), known(std::nullopt),
         known(std::nullopt)},
        {"12 to 15, another device owner",
         "1 owner:\nUser  0: admin=com.other.mdm/com.other.Admin,DeviceOwner\n",
         "",
         known(PhoneOwner{"com.other.mdm", "com.other.mdm/com.other.Admin", 0}),
         {}},
        {"12 to 15, Family Link's profile owner of user 0",
         "1 owner:\nUser  0: admin=com.google.android.gms/.kids.account.receiver."
         "ProfileOwnerReceiver,ProfileOwner\n",
         "",
         known(std::nullopt, {{"com.google.android.gms",
                               "com.google.android.gms/.kids.account.receiver."
                               "ProfileOwnerReceiver",
                               0}}),
         {}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure; all rows share the two checks below, whose line numbers
        // alone would not tell them apart.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_list_owners(c.list_owners), c.from_list);
        EXPECT_EQ(read_device_policy_dump(c.dump), c.from_dump);
    }
}

// The two questions are not opposites. For a lone work profile and for an unknown answer both are
// false, so a no from managed_by_other_than() does not prove that the launcher owns the phone, nor
// that nobody does.
TEST(OwnersAnswers, TellOurLauncherFromAnotherManagement) {
    const auto ours = read_list_owners(
        "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\n");
    EXPECT_TRUE(ours.device_owner_is(kLauncher));
    // The launcher's own device ownership must not count as management by another.
    EXPECT_FALSE(ours.managed_by_other_than(kLauncher));

    const auto other = read_list_owners("1 owner:\nUser  0: admin=com.other/.Admin,DeviceOwner\n");
    EXPECT_FALSE(other.device_owner_is(kLauncher));
    EXPECT_TRUE(other.managed_by_other_than(kLauncher));

    // No device owner here, only a profile owner of user 10.
    const auto work_profile = read_list_owners(
        "1 owner:\nUser 10: "
        "admin=com.other/.Admin,ProfileOwner,ManagedProfileOwner(parentUserId=0)\n");
    EXPECT_FALSE(work_profile.managed_by_other_than(kLauncher));  // its own user only

    // This profile owner sits on user 0 instead of 10, and that counts as management by another
    // although the phone has no device owner.
    const auto parental =
        read_list_owners("1 owner:\nUser  0: admin=com.other/.Admin,ProfileOwner\n");
    EXPECT_TRUE(parental.managed_by_other_than(kLauncher));

    // Package names are not case-blind on Android.
    EXPECT_FALSE(read_list_owners("1 owner:\nUser  0: admin=com.Quendar.launcher/.OdakDeviceAdmin,"
                                  "DeviceOwner\n")
                     .device_owner_is(kLauncher));
    // A device owner of another user than 0 is not the phone's owner.
    EXPECT_FALSE(read_list_owners("1 owner:\nUser 10: admin=com.quendar.launcher/.OdakDeviceAdmin,"
                                  "DeviceOwner\n")
                     .device_owner_is(kLauncher));

    // A default value has known false, and both questions then answer no. Code that must tell
    // "nobody" from "could not be read" has to look at known as well.
    const PhoneOwners unknown;
    EXPECT_FALSE(unknown.device_owner_is(kLauncher));
    EXPECT_FALSE(unknown.managed_by_other_than(kLauncher));
}

// Reading is all or nothing: one wrong line makes the whole answer unknown, and the good lines
// beside it are not kept. Most texts are a valid answer with a single thing changed, so each pins
// one rule of the format.
TEST(OwnersAnswers, ThatAreNotAndroidsAreUnknown) {
    // Valid as it stands: after "1 owner:" this line reads as the launcher's ownership. Rows built
    // from it must therefore fail for their count, a repetition or what follows, not for the line
    // itself.
    const std::string owner_line =
        "User  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\n";
    // The count must match the lines and its wording: "2 owners:" with one line fails, and so does
    // "1 owners:" with one. User numbers may be neither negative nor too big, and 99999999999 is
    // past the 2147483647 a 32-bit int holds. Two profile owners of the same user contradict each
    // other, and a valid list followed by an error line is refused too.
    const std::string list_cases[] = {
        "",
        "\n\n",
        "no owners at all\n",
        "1 owner:\n",                             // cut after the count
        "2 owners:\n" + owner_line,               // fewer lines than counted
        "1 owner:\n" + owner_line + owner_line,   // doubled
        "2 owners:\n" + owner_line + owner_line,  // two device owners
        "1 owners:\n" + owner_line,
        "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin\n",  // no role
        "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Boss\n",
        "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,DeviceOwner\n",
        "1 owner:\nUser  0: admin=com quendar launcher/.OdakDeviceAdmin,DeviceOwner\n",
        "1 owner:\nUser  0: admin=launcher/.OdakDeviceAdmin,DeviceOwner\n",  // one part only
        "1 owner:\nUser  0: admin=com.quendar.launcher/,DeviceOwner\n",
        "1 owner:\nUser  0: admin=com.quendar..launcher/.Admin,DeviceOwner\n",
        "1 owner:\nUser  0: admin=com.quendar.launcher/.Odak\x1b[2JAdmin,DeviceOwner\n",
        "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\x07\n",
        "1 owner:\nUser -1: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\n",
        "1 owner:\nUser 99999999999: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner\n",
        "1 owner:\nUser  0: admin=com.quendar.launcher/.OdakDeviceAdmin,ManagedProfileOwner("
        "parentUserId=x)\n",
        "1 owner:\n" + owner_line + "Error: unknown command 'list-owners'\n",
        "2 owners:\nUser 10: admin=com.a/.A,ProfileOwner\nUser 10: admin=com.b/.B,ProfileOwner\n",
        "Exception occurred while executing 'list-owners':\njava.lang.SecurityException: x\n",
        std::string(kOldDpmUsage),
        "1 owner:\n" + std::string(100000, 'x'),
    };
    for (const auto& text : list_cases) {
        // Cut to 200 characters because the last row is over 100000 long and would flood a
        // failure's message.
        SCOPED_TRACE(text.substr(0, 200));
        const auto read = read_list_owners(text);
        EXPECT_FALSE(read.known);
        // Asked separately from known, since several of these texts hold a perfectly good launcher
        // line that must still not pass for ownership.
        EXPECT_FALSE(read.device_owner_is(kLauncher));
    }

    // A whole dump is head, block and admins in that order; the rows below leave out, repeat or
    // alter one of these pieces.
    const std::string head = "Current Device Policy Manager state:\n";
    // The least a device owner block needs: admin, package and user. The name and
    // canAccessDeviceIds lines of the real dumps are absent, and the last check of this test shows
    // that it is read without them.
    const std::string block =
        "  Device Owner: \n"
        "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
        "    package=com.quendar.launcher\n"
        "    User ID: 0\n\n";
    // Shows that the dump went on past the owner blocks; head + block without it must be unknown.
    const std::string admins = "  Enabled Device Admins (User 0, provisioningState: 3):\n";
    // Cut just before its first "package=", this leaves a block with an admin but no package or
    // user. Were that text ever gone from kDumpOwned8, find() would give npos, substr() would keep
    // the whole dump, and the row would fail by being read.
    const std::string owned(kDumpOwned8);
    // Fields must be present once and agree with each other: the package has to be the one inside
    // ComponentInfo{...}, and a User ID of 11 under a heading for user 10 is refused. The last two
    // rows have no device owner at all, so a bad profile block alone is enough to make the answer
    // unknown.
    const std::string dump_cases[] = {
        "",
        "Can't find service: device_policy\n",
        "Permission Denial: can't dump DevicePolicyManagerService from from pid=1, uid=2000\n",
        block + admins,                           // no heading
        head + block,                             // cut before the admins
        owned.substr(0, owned.find("package=")),  // cut inside the block
        head + head + block + admins,             // doubled heading
        head + block + block + admins,            // two device owner blocks
        head +
            "  Device Owner: \n"
            "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
            "    package=com.quendar.launcher\n"
            "    package=com.other\n"
            "    User ID: 0\n\n" +
            admins,  // a doubled field
        head +
            "  Device Owner: \n"
            "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
            "    package=com.other.app\n"
            "    User ID: 0\n\n" +
            admins,  // package not the admin's
        head +
            "  Device Owner: \n"
            "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
            "    package=com.quendar.launcher\n\n" +
            admins,  // no user
        head +
            "  Device Owner: \n"
            "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
            "    package=not a package\n"
            "    User ID: 0\n\n" +
            admins,
        head +
            "  Device Owner: \n"
            "    admin=com.quendar.launcher/.OdakDeviceAdmin\n"
            "    package=com.quendar.launcher\n"
            "    User ID: 0\n\n" +
            admins,  // not ComponentInfo{...}
        head +
            "  Device Owner: \n"
            "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
            "    package=com.quendar.launcher\x1b\n"
            "    User ID: 0\n\n" +
            admins,  // a control character
        head +
            "  Device Owner: \n"
            "    admin=ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n"
            "    package=com.quendar.launcher\n"
            "    User ID: zero\n\n" +
            admins,
        head +
            "  Profile Owner (User 10): \n"
            "    admin=ComponentInfo{com.a/com.a.A}\n    package=com.a\n\n"
            "  Profile Owner (User 10): \n"
            "    admin=ComponentInfo{com.b/com.b.B}\n    package=com.b\n\n" +
            admins,
        head +
            "  Profile Owner (User 10): \n"
            "    admin=ComponentInfo{com.a/com.a.A}\n    package=com.a\n    User ID: 11\n\n" +
            admins,
    };
    for (const auto& text : dump_cases) {
        // 300 characters reach past the heading and the first block, about 190 together, where
        // most rows differ.
        SCOPED_TRACE(text.substr(0, 300));
        const auto read = read_device_policy_dump(text);
        EXPECT_FALSE(read.known);
        EXPECT_FALSE(read.device_owner_is(kLauncher));
    }
    // The same block whole is read: the cases above fail for what they change, nothing else.
    EXPECT_TRUE(read_device_policy_dump(head + block + admins).device_owner_is(kLauncher));
}

}  // namespace
}  // namespace tavelle::adb
