// The record's files: their names, their creation (never over another's), and the bound on how
// many the folder keeps.

#include "record/record_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "support/test_support.hpp"

namespace tavelle::record {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// 2026-12-15 19:22:33.123 UTC
const auto kStart = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797362553123));

TEST(RecordFile, SerialsBecomeSafeFileNames) {
    // Letters, digits, dot, dash and underscore stay; each other byte becomes one underscore. So
    // "a b\tç" gives "a_b___": one for the space, one for the tab and two for ç, which is two
    // bytes in UTF-8. An empty serial and ".." become "phone", and a long one is cut at 64
    // characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"R58M1234ABC", "R58M1234ABC"},
        {"192.168.1.42:39455", "192.168.1.42_39455"},
        {"adb-R58M-x._adb-tls-connect._tcp", "adb-R58M-x._adb-tls-connect._tcp"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a b\tç", "a_b___"},
        {"..", "phone"},
        {"", "phone"},
        {std::string(100, 'x'), std::string(64, 'x')},
    };
    for (const auto& [serial, name] : cases) EXPECT_EQ(safe_serial(serial), name) << serial;
}

TEST(RecordFile, TimesAreUtcAndSortable) {
    EXPECT_EQ(file_time(kStart), "20261215T192233.123Z");
    EXPECT_EQ(wall_time(kStart), "2026-12-15T19:22:33.123Z");
    // 123 ms + 7 ms is written .130, not .13: with fixed-width fields, sorting the names as text
    // sorts them by time.
    EXPECT_EQ(file_time(kStart + std::chrono::milliseconds(7)), "20261215T192233.130Z");
}

TEST(RecordFile, ANameThatIsTakenIsNeverWrittenInto) {
    TempDir dir;
    auto folder = dir / "runs";
    auto first = RecordFile::create(folder, kStart, "192.168.1.42:39455");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path(), folder / "20261215T192233.123Z_192.168.1.42_39455.jsonl");
    ASSERT_TRUE(first->append(R"({"record":1})"));
    // Same millisecond and same serial while the first file exists: the name gets "-2" before the
    // extension, and the first file keeps its content. The folder was not there before the first
    // create(), which has to make it.
    auto second = RecordFile::create(folder, kStart, "192.168.1.42:39455");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path(), folder / "20261215T192233.123Z_192.168.1.42_39455-2.jsonl");
    ASSERT_TRUE(second->append(R"({"record":2})"));
    EXPECT_EQ(testing::read_file(first->path()), "{\"record\":1}\n");
    EXPECT_EQ(testing::read_file(second->path()), "{\"record\":2}\n");
}

TEST(RecordFile, WizardsStartingAtOnceGetAFileEach) {
    TempDir dir;
    std::vector<std::thread> wizards;
    std::mutex mutex;
    std::set<fs::path> made;
    // Sixteen files are asked for under one start time and serial, so every thread competes for
    // the same names. Each writes its own number, such as 23 for w = 2, i = 3.
    for (int w = 0; w < 4; ++w) {
        wizards.emplace_back([&, w] {
            for (int i = 0; i < 4; ++i) {
                auto file = RecordFile::create(dir.path(), kStart, "R1");
                ASSERT_TRUE(file);
                ASSERT_TRUE(file->append(std::to_string(w * 10 + i)));
                // The lock guards only the set; create() and append() run outside it so that the
                // threads really do overlap.
                std::lock_guard lock(mutex);
                made.insert(file->path());
            }
        });
    }
    for (auto& w : wizards) w.join();
    // A path handed out twice would be one entry in the set and bring the count below 16. The line
    // feed count below shows the same from inside the files: one append each.
    EXPECT_EQ(made.size(), 16u);
    for (const auto& path : made) {
        auto text = testing::read_file(path);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST(RecordFile, AFolderThatCannotBeMadeIsAnError) {
    TempDir dir;
    testing::write_file(dir / "runs", "a file where the folder should be");
    EXPECT_FALSE(RecordFile::create(dir / "runs", kStart, "R1"));
    // The obstacle may also be a parent of the folder; that too must come back as an error, not as
    // an exception.
    EXPECT_FALSE(RecordFile::create(dir / "runs" / "deeper", kStart, "R1"));
}

// Records hold customers' names and e-mail addresses: only their owner may read them, also in a
// folder an older wizard made open to all, and whatever the umask.
TEST(RecordFile, OnlyItsOwnerCanReadARecord) {
    TempDir dir;
    auto mode = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
    };
    auto old_umask = ::umask(0);
    auto made = RecordFile::create(dir / "data" / "runs", kStart, "R1");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode(dir / "data" / "runs"), 0700u);
    EXPECT_EQ(mode(made->path()), 0600u);

    fs::create_directories(dir / "old" / "runs");
    fs::permissions(dir / "old" / "runs", fs::perms(0755));
    auto reopened = RecordFile::create(dir / "old" / "runs", kStart, "R1");
    ::umask(old_umask);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(mode(dir / "old" / "runs"), 0700u);
    EXPECT_EQ(mode(reopened->path()), 0600u);
}

TEST(RecordFile, PruningKeepsTheNewestAndTheOneJustMade) {
    TempDir dir;
    for (int i = 0; i < 8; ++i) {
        testing::write_file(dir / fmt::format("2026121{}T000000.000Z_R1.jsonl", i), "{}\n");
    }
    testing::write_file(dir / "notes.txt", "not a record");
    // The record just made sorts first (a clock set back): it stays all the same.
    auto spare = dir / "20250101T000000.000Z_R1.jsonl";
    testing::write_file(spare, "{}\n");
    // Nine records for five places. The spare takes one although its name is the oldest, so the
    // four newest others stay, the 14th to the 17th, and the 10th to the 13th go. notes.txt is
    // neither counted nor removed.
    prune(dir.path(), 5, spare);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"20250101T000000.000Z_R1.jsonl",
                                           "20261214T000000.000Z_R1.jsonl",
                                           "20261215T000000.000Z_R1.jsonl",
                                           "20261216T000000.000Z_R1.jsonl",
                                           "20261217T000000.000Z_R1.jsonl", "notes.txt"}));
}

}  // namespace
}  // namespace tavelle::record
