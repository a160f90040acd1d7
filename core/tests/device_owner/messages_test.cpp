// What the operator reads after a refused activation, and the package-list check at the end.

#include <gtest/gtest.h>

#include "device_owner/device_owner.hpp"

namespace tavelle::device_owner {
namespace {

// The table compares whole messages, so any change of wording has to be made here too. This one
// answers failures about accounts, yet it only says that the phone is not ready and that a retry
// goes on from where it stopped.
constexpr std::string_view kNotReady =
    "Telefon henüz tam hazır değil.\n\"Tekrar Dene\"ye bas — kaldığı yerden devam eder.";
constexpr std::string_view kOtherOwner =
    "Bu telefonda zaten başka bir cihaz yönetimi kayıtlı.\nTelefonda Ayarlar → Güvenlik → Cihaz "
    "yönetici uygulamaları bölümünden mevcut yönetimi kaldırıp \"Tekrar Dene\"yin.";
constexpr std::string_view kUsers =
    "Telefonda ek kullanıcı veya misafir profili açık görünüyor.\nAyarlar → Kullanıcılar "
    "bölümünden ek profilleri kaldırıp \"Tekrar Dene\"yin.";
// Points the operator at the setup file, which has to lie in the wizard's own folder.
constexpr std::string_view kNotInstalled =
    "Tavelle uygulaması telefonda kurulu görünmüyor.\nKurulum dosyasının sihirbazla aynı klasörde "
    "olduğundan emin olup \"Tekrar Dene\"yin.";
// The one message that offers no retry: it asks for a phone with a newer Android instead.
constexpr std::string_view kOldAndroid =
    "Bu telefonun Android sürümü bu kurulumu desteklemiyor veya çok eski.\nDaha güncel bir "
    "Android sürümüne sahip bir telefonla deneyin.";
// The fallback for text that no row matches, an empty failure included.
constexpr std::string_view kOther =
    "Kurulum tamamlanamadı.\n\"Tekrar Dene\"ye bas — sihirbaz otomatik olarak yeniden dener. "
    "Sorun sürerse telefonu bir kez yeniden başlatmayı dene.";

// The order of the rows decides. "several users and accounts" fits two of them and gets the
// accounts message. The long "already several users" text also contains "device owner" and
// "already", but not as the phrase for an existing owner, so it must reach the users row.
TEST(DeviceOwnerMessages, FirstMatchingRowWinsInAnyLetterCase) {
    struct Case {
        std::string failure;
        std::string_view message;
    };
    // The last row passes its length, 13, because the text starts with a NUL byte that would
    // otherwise end it at once. Its "accoun ts" is broken by a blank and must not match.
    const Case cases[] = {
        {"java.lang.IllegalStateException: Not allowed to set the device owner because there are "
         "already some accounts on the device",
         kNotReady},
        {"ACCOUNTS ON THE DEVICE", kNotReady},
        {"accounts", kNotReady},
        // Accounts win over every later row.
        {"several users and accounts", kNotReady},
        {"java.lang.IllegalStateException: Trying to set the device owner, but device owner is "
         "already set.",
         kOtherOwner},
        {"Device Owner Is Already", kOtherOwner},
        {"already has a device owner", kOtherOwner},
        {"Not allowed to set the device owner because there are already several users on the "
         "device",
         kUsers},
        {"MULTIPLE USERS", kUsers},
        {"user setup is complete", kUsers},
        {"java.lang.IllegalArgumentException: Unknown admin: ComponentInfo{x} (not installed)",
         kNotInstalled},
        {"dpm: Unknown command: set-device-owner", kOldAndroid},
        {"NOT SUPPORTED", kOldAndroid},
        {"unsupported", kOldAndroid},
        {"requires API 21", kOldAndroid},
        {"", kOther},
        {"Segmentation fault", kOther},
        {std::string("\0\xff\xfe accoun ts", 13), kOther},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_device_owner_error(c.failure), c.message) << c.failure;
    }
}

// Looks for the plural in any letter case. "account" alone is not enough, and neither is a failure
// about users.
TEST(DeviceOwnerMessages, AccountRelatedIsAboutAccountsOnly) {
    EXPECT_TRUE(is_account_related("There are already some ACCOUNTS on the device"));
    EXPECT_TRUE(is_account_related("accounts"));
    EXPECT_FALSE(is_account_related("account"));
    EXPECT_FALSE(is_account_related("several users"));
    EXPECT_FALSE(is_account_related(""));
}

// A selected package counts as present only when a line names it in full after `package:`, with
// blanks and carriage returns trimmed. A bare name without that prefix proves nothing, and the
// missing ones come back in the order they were selected.
TEST(MissingPackages, ListedPackagesAreNotMissing) {
    const std::vector<std::string> selected = {"com.whatsapp", "com.android.chrome", "org.x"};
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> missing;
    };
    // The "short" row is 35 bytes long, below the limit of 50. Even com.whatsapp and org.x, which
    // it lists, are therefore reported missing.
    const Case cases[] = {
        {"all there", "package:com.whatsapp\npackage:com.android.chrome\npackage:org.x\n", {}},
        {"CRLF and blanks", "  package:com.whatsapp \r\npackage: com.android.chrome\r\npackage:org.x\r\n", {}},
        {"one gone", "package:com.whatsapp\npackage:com.android.settings\npackage:org.x\n",
         {"com.android.chrome"}},
        // A prefix of a name is not the name.
        {"prefix only", "package:com.whatsapp.w4b\npackage:com.android.chromex\npackage:org.x\n",
         {"com.whatsapp", "com.android.chrome"}},
        {"other lines ignored",
         "Exception occurred while executing 'list':\ncom.whatsapp\norg.x is here\nxx",
         {"com.whatsapp", "com.android.chrome", "org.x"}},
        // Shorter than 50 bytes: unreadable, so everything counts as missing.
        {"short", "package:com.whatsapp\npackage:org.x\n", selected},
        {"empty", "", selected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missing_from_package_list(c.output, selected), c.missing) << c.name;
    }
}

// A failed activation as each Android version answers it: dpm's last answer and the owners read
// after it (adb::read_phone_owners), and what the operator is told.
TEST(DeviceOwnerMessages, AnotherManagementOnlyWhenTheOwnersReadNamesOne) {
    const adb::PhoneOwners unknown;
    const adb::PhoneOwners none{true, std::nullopt, {}};
    const adb::PhoneOwners other{true, adb::PhoneOwner{"com.other.mdm", "com.other.mdm/.Admin", 0},
                                 {}};
    const adb::PhoneOwners parental{
        true, std::nullopt, {{"com.google.android.gms", "com.google.android.gms/.kids.Po", 0}}};
    const adb::PhoneOwners work_profile{true, std::nullopt, {{"com.work", "com.work/.Admin", 10}}};
    const std::string old_already =  // 8 to 11
        "java.lang.IllegalStateException: Trying to set the device owner, but device owner is "
        "already set.\n\tat android.os.Parcel.createException(Parcel.java:2071)\n";
    const std::string new_already =  // 13 to 15, the launcher an admin already
        "com.quendar.launcher/.OdakDeviceAdmin was already an admin for user 0. No need to set it "
        "again.\n\nException occurred while executing 'set-device-owner':\n"
        "java.lang.IllegalStateException: Trying to set the device owner "
        "(com.quendar.launcher/.OdakDeviceAdmin), but device owner (com.other.mdm/.Admin) is "
        "already set.\n";
    const std::string profile_owner =  // 12 to 15
        "\nException occurred while executing 'set-device-owner':\njava.lang.IllegalStateException:"
        " Trying to set the device owner (com.quendar.launcher/.OdakDeviceAdmin), but the user "
        "already has a profile owner (com.google.android.gms/.kids.Po).\n";
    const std::string accounts_old =
        "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
        "already some accounts on the device\n\tat android.os.Parcel.readException(Parcel.java:1)\n";
    const std::string unknown_admin_old =
        "usage: dpm [subcommand] [options]\n\nError: Unknown admin: "
        "ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}\n";
    struct Case {
        const char* what;
        std::string failure;
        adb::PhoneOwners owners;
        std::string_view message;
    };
    const Case cases[] = {
        {"8 to 11: another device owner", old_already, other, kOtherOwner},
        {"8 to 11: 'already set' with the owners unread", old_already, unknown, kOther},
        {"8 to 11: 'already set' and no owner read", old_already, none, kOther},
        {"13 to 15: another device owner", new_already, other, kOtherOwner},
        {"13 to 15: 'already set' with the owners unread", new_already, unknown, kOther},
        {"12 to 15: a parent's profile owner on user 0", profile_owner, parental, kOtherOwner},
        {"a work profile's owner is not the phone's", "", work_profile, kOther},
        {"another owner whatever dpm said", "", other, kOtherOwner},
        {"8 to 11: accounts", accounts_old, none, kNotReady},
        {"8 to 11: the launcher missing", unknown_admin_old, none, kOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(activation_failure_message({false, c.failure, c.owners}), c.message);
    }
}

// Pins the limit from both sides. The 14-byte line is padded with blanks to 50 and is read; at 49
// the same line is still there, but the output as a whole counts as unreadable.
TEST(MissingPackages, FiftyBytesIsLongEnough) {
    std::string output = "package:org.x\n";
    output.resize(50, ' ');
    EXPECT_TRUE(missing_from_package_list(output, {"org.x"}).empty());
    output.resize(49);
    EXPECT_EQ(missing_from_package_list(output, {"org.x"}), std::vector<std::string>{"org.x"});
}

}  // namespace
}  // namespace tavelle::device_owner
