// The phone locks two wizards on one computer share. Two PhoneLocks stand for two programs: each
// has its own table of what it holds, and the kernel's locks are per descriptor.
#include "provision/phone_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_support.hpp"

namespace tavelle::provision {
namespace {

namespace fs = std::filesystem;
using Refusal = PhoneLocks::Refusal;

// Why a take was refused; nullopt when it was not.
std::optional<Refusal> refusal(const std::expected<PhoneLocks::Hold, Refusal>& taken) {
    if (taken) return std::nullopt;
    return taken.error();
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Runs `body` in a child process as the user nobody (65534); its exit status.
int as_nobody(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PhoneLocks, APhoneIsSetUpByOneProgramAtATime) {
    testing::TempDir dir;
    PhoneLocks mine(dir / "locks");
    PhoneLocks other(dir / "locks");

    std::optional<PhoneLocks::Hold> held;
    {
        auto taken = mine.take("R58M40ABCDE", "R58M40ABCDE");
        ASSERT_TRUE(taken);
        held = std::move(*taken);
    }
    EXPECT_EQ(held->size(), 2u);
    // The same program may start on it again (a new start replaces its own run).
    EXPECT_TRUE(mine.take("R58M40ABCDE", "R58M40ABCDE"));
    // Another program may not, also when the phone came back under another address, and its
    // device search sees the phone as busy; this program's own search does not.
    EXPECT_EQ(refusal(other.take("R58M40ABCDE", "R58M40ABCDE")), Refusal::Busy);
    EXPECT_EQ(refusal(other.take("R58M40ABCDE", "10.0.0.5:41234")), Refusal::Busy);
    EXPECT_TRUE(other.busy_elsewhere("R58M40ABCDE"));
    EXPECT_FALSE(mine.busy_elsewhere("R58M40ABCDE"));
    // Another phone is free, and looking did not take it.
    EXPECT_FALSE(other.busy_elsewhere("OTHER"));
    EXPECT_TRUE(other.take("OTHERID", "OTHER"));

    // A refused take keeps nothing it took: here the identity, before the serial was refused.
    EXPECT_EQ(refusal(other.take("NEWID", "R58M40ABCDE")), Refusal::Busy);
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
    EXPECT_EQ(refusal(other.take("", "R1")), Refusal::Busy);
}

TEST(PhoneLocks, TheFolderRule) {
    constexpr uid_t kRoot = 0;
    constexpr uid_t kMe = 1000;
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        uid_t me;
        bool accepted;
    };
    const Case cases[] = {
        {"my own private folder", S_IFDIR | 0700, kMe, kMe, true},
        {"root's sticky folder writable by all (/run/lock)", S_IFDIR | 01777, kRoot, kMe, true},
        {"my own sticky folder writable by all", S_IFDIR | 01777, kMe, kMe, true},
        {"root's folder writable by root alone", S_IFDIR | 0755, kRoot, kMe, true},
        {"root running in its own folder", S_IFDIR | 01777, kRoot, kRoot, true},
        {"another user's folder writable by its owner alone", S_IFDIR | 0755, kOther, kMe, false},
        {"another user's sticky folder (its owner may remove any file)", S_IFDIR | 01777, kOther,
         kMe, false},
        {"root running in another user's folder", S_IFDIR | 0700, kOther, kRoot, false},
        {"my folder writable by all, not sticky", S_IFDIR | 0777, kMe, kMe, false},
        {"root's folder writable by its group, not sticky", S_IFDIR | 0775, kRoot, kMe, false},
        {"a link", S_IFLNK | 0777, kMe, kMe, false},
        {"a file", S_IFREG | 0600, kMe, kMe, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!PhoneLocks::folder_fault(c.mode, c.owner, c.me), c.accepted) << c.name;
    }
}

TEST(PhoneLocks, AFolderThatCannotHoldLocksRefusesEveryLock) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    const Case cases[] = {
        {"a link planted in its place",
         [&] {
             fs::create_directories(dir / "real");
             fs::create_symlink(dir / "real", dir / "planted");
             return dir / "planted";
         }},
        {"a file in its place",
         [&] {
             testing::write_file(dir / "file", "x");
             return dir / "file";
         }},
        {"another user's folder, writable by its owner alone",
         [&] {
             fs::create_directories(dir / "theirs");
             ::chmod((dir / "theirs").c_str(), 0755);
             EXPECT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0)
                 << "the tests run as root";
             return dir / "theirs";
         }},
        {"a folder writable by all that is not sticky",
         [&] {
             fs::create_directories(dir / "open");
             ::chmod((dir / "open").c_str(), 0777);
             return dir / "open";
         }},
        {"no folder at all", [] { return fs::path(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = c.make();
        PhoneLocks mine(folder);
        PhoneLocks other(folder);
        EXPECT_FALSE(mine.usable());
        EXPECT_EQ(refusal(mine.take("ID", "R1")), Refusal::Unusable);
        EXPECT_EQ(refusal(other.take("ID", "R1")), Refusal::Unusable);
        EXPECT_FALSE(other.busy_elsewhere("R1"));
    }
    // Nothing was made in any of them.
    EXPECT_TRUE(fs::is_empty(dir / "real"));
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));
    EXPECT_TRUE(fs::is_empty(dir / "open"));
    EXPECT_EQ(testing::read_file(dir / "file"), "x");
}

TEST(PhoneLocks, ALockFileThatIsNotAPlainFileRefuses) {
    testing::TempDir dir;
    PhoneLocks locks(dir / "locks");
    ASSERT_TRUE(locks.usable());
    testing::write_file(dir / "target", "keep");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a link", [&](const fs::path& file) { fs::create_symlink(dir / "target", file); }},
        {"a link to nowhere",
         [&](const fs::path& file) { fs::create_symlink(dir / "missing", file); }},
        // Would hold up an open for reading that waited for a writer.
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto serial_file = locks.file_for("serial", "R1");
        std::error_code ec;
        fs::remove(serial_file, ec);
        c.plant(serial_file);
        EXPECT_EQ(refusal(locks.take("ID", "R1")), Refusal::Unusable);
        // The identity's lock, taken first, was let go.
        PhoneLocks other(dir / "locks");
        EXPECT_TRUE(other.take("ID", "R2"));
    }
    EXPECT_EQ(testing::read_file(dir / "target"), "keep");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PhoneLocks, AMissingFolderIsMadeForEveryUserWhateverTheUmask) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directory(dir / "run");
    ::chmod((dir / "run").c_str(), 0755);
    const mode_t before = ::umask(077);
    PhoneLocks locks(dir / "run" / "tavelle-wizard");
    auto held = locks.take("ID", "R1");
    ::umask(before);
    ASSERT_TRUE(held);
    EXPECT_EQ(mode_of(dir / "run" / "tavelle-wizard") & 07777, 01777u);
    EXPECT_EQ(mode_of(locks.file_for("phone", "ID")) & 0777, 0644u);
    EXPECT_EQ(mode_of(locks.file_for("serial", "R1")) & 0777, 0644u);
    // A key with any text in it names a plain file in that folder.
    EXPECT_EQ(locks.file_for("phone", "../../etc/x\n").parent_path(), dir / "run" / "tavelle-wizard");

    // Another user's wizard reads the files this one made: it sees the phone as taken, then
    // takes it once this one lets go.
    auto other_user = [&] {
        PhoneLocks theirs(dir / "run" / "tavelle-wizard");
        auto taken = theirs.take("ID", "R1");
        if (taken) return 0;
        return taken.error() == Refusal::Busy ? 1 : 2;
    };
    EXPECT_EQ(as_nobody(other_user), 1);
    held->clear();
    EXPECT_EQ(as_nobody(other_user), 0);

    // And this one locks what the other user made (under their own umask) in the shared folder.
    EXPECT_EQ(as_nobody([&] {
                  ::umask(077);
                  PhoneLocks theirs(dir / "run" / "tavelle-wizard");
                  return theirs.take("THEIRS", "R7") ? 0 : 1;
              }),
              0);
    struct stat info {};
    ASSERT_EQ(::stat(locks.file_for("serial", "R7").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(locks.take("THEIRS", "R7"));
}

// The one test that looks at the folder every wizard shares. It makes nothing there.
TEST(PhoneLocks, EveryEnvironmentFindsTheSameFolder) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"TAVELLE_LOCK_DIR", "XDG_RUNTIME_DIR", "HOME", "TMPDIR"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::unsetenv("TAVELLE_LOCK_DIR");
    struct stat run_lock {};
    const bool shared_run_lock = ::lstat("/run/lock", &run_lock) == 0 &&
                                 S_ISDIR(run_lock.st_mode) && run_lock.st_uid == 0 &&
                                 (run_lock.st_mode & 01002) == 01002;
    const fs::path expected = shared_run_lock ? "/run/lock" : "/tmp";
    // The desktop's session, sudo (another HOME, no XDG_RUNTIME_DIR), cron, a bare ssh login.
    const std::vector<std::vector<std::pair<const char*, const char*>>> environments = {
        {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/ayse"}},
        {{"HOME", "/root"}},
        {{"XDG_RUNTIME_DIR", "/tmp/elsewhere"}, {"HOME", "/"}, {"TMPDIR", "/var/tmp"}},
        {},
    };
    for (const auto& environment : environments) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("HOME");
        ::unsetenv("TMPDIR");
        for (const auto& [name, value] : environment) ::setenv(name, value, 1);
        EXPECT_EQ(PhoneLocks::default_dir(), expected);
        EXPECT_EQ(PhoneLocks::shared_dir(), expected);
    }
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // The override is still there for the tests.
    EXPECT_EQ(PhoneLocks::default_dir(), fs::path(std::getenv("TAVELLE_LOCK_DIR")));
}

}  // namespace
}  // namespace tavelle::provision
