// Kernel file locks: held by a descriptor, refused to every other one (also in this process),
// gone when the holder goes, also when its process dies.
#include "lib/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace tavelle {
namespace {

TEST(FileLock, OneHolderAtATimeAndALookNeverHolds) {
    testing::TempDir dir;
    auto file = dir / "phone.lock";
    auto first = FileLock::try_acquire(file);
    ASSERT_TRUE(first && *first);
    // Another descriptor, exclusive or only looking, is refused while the first holds it.
    auto second = FileLock::try_acquire(file);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    auto look = FileLock::try_acquire(file, FileLock::Mode::Shared);
    ASSERT_TRUE(look);
    EXPECT_FALSE(*look);
    first->reset();
    auto third = FileLock::try_acquire(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
}

TEST(FileLock, ADeadHolderHoldsNothing) {
    testing::TempDir dir;
    auto file = dir / "phone.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = FileLock::try_acquire(file);
        char c = held && *held ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    auto busy = FileLock::try_acquire(file);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto free = FileLock::try_acquire(file);
    ASSERT_TRUE(free);
    EXPECT_TRUE(*free);
}

TEST(FileLock, AFolderThatCannotHoldTheFileIsAnError) {
    testing::TempDir dir;
    auto lock = FileLock::try_acquire(dir / "missing" / "x.lock");
    EXPECT_FALSE(lock);
    // A link in the lock's place is not followed.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.lock");
    EXPECT_FALSE(FileLock::acquire(dir / "linked.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace tavelle
