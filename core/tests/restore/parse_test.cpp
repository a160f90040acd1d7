// The two phone answers the restore reads as text: the install session's id and the listing of
// backups left on the phone by an earlier run.

#include <gtest/gtest.h>

#include "restore/restore.hpp"

namespace tavelle::restore {
namespace {

// The id is whatever stands between the first opening bracket and the next closing one, so "[1]
// [2]" gives "1".
TEST(SessionId, TextBetweenTheFirstBrackets) {
    struct Case {
        std::string output;
        std::optional<std::string> id;
    };
    // Surrounding spaces are trimmed, so "[ 77 ]" gives "77", and a missing closing bracket means
    // the rest of the text is taken, as in "[998". Empty brackets yield an empty string, which is
    // not the same as nullopt for no bracket at all. The last output is built with an explicit
    // length of 4, because a plain C string would end at its leading NUL byte.
    const Case cases[] = {
        {"Success: created install session [12345]\n", "12345"},
        {"Success: created install session [12345]\r\n", "12345"},
        {"Success: created install session [ 77 ]", "77"},
        {"[1] [2]", "1"},
        {"created [998", "998"},
        {"[]", ""},
        {"Error: java.lang.SecurityException: no session", std::nullopt},
        {"", std::nullopt},
        {std::string("\0[\xff]", 4), "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_session_id(c.output), c.id) << c.output;
}

TEST(BackupListing, BaseFirstThenSplitsByName) {
    auto found = parse_backup_listing(
        "/data/local/tmp/tavelle_backup/com.whatsapp/split_config.xxhdpi.apk\n"
        "/data/local/tmp/tavelle_backup/com.whatsapp/base.apk\r\n"
        "/data/local/tmp/tavelle_backup/com.whatsapp/split_config.arm64_v8a.apk\n"
        "/data/local/tmp/tavelle_backup/org.example.app/base.apk\n");
    // The count has to be checked before the lookups below, since operator[] adds an empty entry
    // for a missing package and would hide its absence.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found["com.whatsapp"],
              (std::vector<std::string>{
                  "/data/local/tmp/tavelle_backup/com.whatsapp/base.apk",
                  "/data/local/tmp/tavelle_backup/com.whatsapp/split_config.arm64_v8a.apk",
                  "/data/local/tmp/tavelle_backup/com.whatsapp/split_config.xxhdpi.apk"}));
    EXPECT_EQ(found["org.example.app"],
              (std::vector<std::string>{"/data/local/tmp/tavelle_backup/org.example.app/base.apk"}));
}

TEST(BackupListing, AnythingElseIsSkipped) {
    // Each line breaks one part of the expected shape: the folder prefix, a dotted package name,
    // exactly one file level below it, or a plain name ending in .apk.
    const char* junk[] = {
        "",
        "ls: /data/local/tmp/tavelle_backup/*/*.apk: No such file or directory",
        "/data/local/tmp/tavelle_backup/base.apk",
        "/data/local/tmp/tavelle_backup/not a package/base.apk",
        "/data/local/tmp/tavelle_backup/whatsapp/base.apk",
        "/data/local/tmp/tavelle_backup/com.x/../../../etc/base.apk",
        "/data/local/tmp/tavelle_backup/com.x/sub/base.apk",
        "/data/local/tmp/tavelle_backup/com.x/base.apk.tmp",
        "/data/local/tmp/tavelle_backup/com.x/.apk",
        "/data/local/tmp/tavelle_backup/com.x/it's.apk",
        "/data/local/tmp/other/com.x/base.apk",
        "/data/local/tmp/tavelle_backupX/com.x/base.apk",
        "\xff\xfe/data/local/tmp/tavelle_backup/com.x/base.apk",
    };
    // Every line is parsed on its own, so a wrongly accepted one is named in the failure.
    for (const char* line : junk) EXPECT_TRUE(parse_backup_listing(line).empty()) << line;
}

}  // namespace
}  // namespace tavelle::restore
