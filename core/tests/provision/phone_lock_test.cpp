// The phone locks two wizards on one computer share. Two PhoneLocks stand for two programs: each
// has its own table of what it holds, and the kernel's locks are per descriptor.
#include "provision/phone_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

namespace tavelle::provision {
namespace {

TEST(PhoneLocks, APhoneIsSetUpByOneProgramAtATime) {
    testing::TempDir dir;
    PhoneLocks mine(dir / "locks");
    PhoneLocks other(dir / "locks");

    auto held = mine.take("R58M40ABCDE", "R58M40ABCDE");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 2u);
    // The same program may start on it again (a new start replaces its own run).
    EXPECT_TRUE(mine.take("R58M40ABCDE", "R58M40ABCDE"));
    // Another program may not, also when the phone came back under another address, and its
    // device search sees the phone as busy; this program's own search does not.
    EXPECT_FALSE(other.take("R58M40ABCDE", "R58M40ABCDE"));
    EXPECT_FALSE(other.take("R58M40ABCDE", "10.0.0.5:41234"));
    EXPECT_TRUE(other.busy_elsewhere("R58M40ABCDE"));
    EXPECT_FALSE(mine.busy_elsewhere("R58M40ABCDE"));
    // Another phone is free, and looking did not take it.
    EXPECT_FALSE(other.busy_elsewhere("OTHER"));
    EXPECT_TRUE(other.take("OTHERID", "OTHER"));

    // A refused take keeps nothing it took: here the identity, before the serial was refused.
    EXPECT_FALSE(other.take("NEWID", "R58M40ABCDE"));
    EXPECT_TRUE(mine.take("NEWID", "R9"));

    held.reset();
    EXPECT_FALSE(other.busy_elsewhere("R58M40ABCDE"));
    EXPECT_TRUE(other.take("R58M40ABCDE", "R58M40ABCDE"));
}

TEST(PhoneLocks, WithoutAnIdentityTheSerialStillLocks) {
    testing::TempDir dir;
    PhoneLocks mine(dir / "locks");
    PhoneLocks other(dir / "locks");
    auto held = mine.take("", "R1");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 1u);
    EXPECT_FALSE(other.take("", "R1"));
}

TEST(PhoneLocks, AFolderThatIsNotThisUsersOwnLocksNothing) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> make;
    };
    const Case cases[] = {
        {"a link planted in its place",
         [&] {
             std::filesystem::create_directories(dir / "real");
             std::filesystem::create_symlink(dir / "real", dir / "planted");
             return dir / "planted";
         }},
        {"a file in its place",
         [&] {
             testing::write_file(dir / "file", "x");
             return dir / "file";
         }},
        {"no folder at all", [] { return std::filesystem::path(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = c.make();
        PhoneLocks mine(folder);
        PhoneLocks other(folder);
        auto held = mine.take("ID", "R1");
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->empty());
        EXPECT_TRUE(other.take("ID", "R1"));
        EXPECT_FALSE(other.busy_elsewhere("R1"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(PhoneLocks, TheFolderIsMadePrivate) {
    testing::TempDir dir;
    PhoneLocks locks(dir / "run" / "tavelle-wizard");
    ASSERT_TRUE(locks.take("ID", "R1"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "run" / "tavelle-wizard").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A key with any text in it names a plain file in that folder.
    EXPECT_EQ(locks.file_for("phone", "../../etc/x\n").parent_path(), dir / "run" / "tavelle-wizard");
}

}  // namespace
}  // namespace tavelle::provision
