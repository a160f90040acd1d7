// Installing the launcher from the APK beside the wizard, with the per-phone install cache.
#include "fixture.hpp"
#include "lib/files.hpp"

namespace tavelle::launcher {
namespace {

namespace fs = std::filesystem;

class InstallerTest : public LauncherFixture {
  protected:
    void bare_phone(std::string_view fields = "") {
        phone(fmt::format(R"({{"devices": [{{"serial": "{}"{}}}]}})", kSerial, fields));
    }
    bool installed_on_phone() { return phone_state()["installed"].contains("com.quendar.launcher"); }
    std::size_t installs() { return count(" install --user 0 -r -d "); }
    fs::path apk() { return dir / "tavelle-launcher.apk"; }
};

TEST(FindLauncherApk, SkipsTheHelperAndOtherFiles) {
    testing::TempDir dir;
    EXPECT_FALSE(find_launcher_apk(dir.path()));
    EXPECT_FALSE(find_launcher_apk(fs::path()));
    EXPECT_FALSE(find_launcher_apk(dir / "missing"));
    // The mixed case here and in "Launcher.Apk" below shows that both the helper's name and the
    // extension are matched without regard to case. The file called just "apk" has no extension
    // and must not match.
    testing::write_file(dir / "Orphan-Helper.APK", "x");
    testing::write_file(dir / "notes.txt", "x");
    testing::write_file(dir / "apk", "x");
    EXPECT_FALSE(find_launcher_apk(dir.path()));
    testing::write_file(dir / "Launcher.Apk", "x");
    EXPECT_EQ(find_launcher_apk(dir.path()), dir / "Launcher.Apk");
}

TEST(ApkFingerprint, IsSizeAndModificationSeconds) {
    testing::TempDir dir;
    testing::write_file(dir / "l.apk", "12345");
    // The time is set explicitly so the expected text is fixed: five bytes and second 1700000000
    // give "5:1700000000". It goes through from_sys because the file clock's epoch may differ from
    // the system clock's.
    fs::last_write_time(dir / "l.apk", fs::file_time_type::clock::from_sys(
                                           std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    EXPECT_EQ(apk_fingerprint(dir / "l.apk"), "5:1700000000");
    EXPECT_FALSE(apk_fingerprint(dir / "none.apk"));
}

TEST(InstallCache, MalformedFilesReadAsEmptyAndWritesAreWhole) {
    testing::TempDir dir;
    auto file = dir / "launcher_install_cache.json";
    // One fault discards the whole file, whether it is a value that isn't a string, a repeated key
    // or text after the object. Nothing is salvaged from the rest.
    const char* bad[] = {"", "not json", "[]", R"({"a":1})", R"({"a":"x","a":"y"})", R"({"a":"x"} x)"};
    for (const char* text : bad) {
        testing::write_file(file, text);
        EXPECT_TRUE(read_install_cache(file).empty()) << text;
    }
    write_install_cache(file, {{"R1", "5:17"}, {"10.0.0.2:5555", "6:18"}});
    // The exact bytes can be compared because the entries are written in key order, where "1"
    // sorts before "R", and without spaces.
    EXPECT_EQ(testing::read_file(file), R"({"10.0.0.2:5555":"6:18","R1":"5:17"})");
    EXPECT_EQ(read_install_cache(file).at("R1"), "5:17");
}

TEST_F(InstallerTest, InstallsRemembersAndThenOnlyChecks) {
    bare_phone();
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    testing::make_sim_apk(dir / "orphan-helper.apk", "com.quendar.accountsim");
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    EXPECT_TRUE(installed_on_phone());
    EXPECT_EQ(installs(), 1u);
    EXPECT_EQ(count("orphan-helper"), 0u);
    auto cache = read_install_cache(dir / "launcher_install_cache.json");
    EXPECT_EQ(cache.at(std::string(kSerial)), apk_fingerprint(apk()).value());

    // Same process: only the installed check.
    auto before = commands().size();
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    auto after = commands();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_NE(after.back().find("pm path --user 0 'com.quendar.launcher'"), std::string::npos);

    // A new process with the cache matching and the launcher present installs nothing.
    restart_wizard();
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    EXPECT_EQ(installs(), 1u);
}

TEST_F(InstallerTest, CacheHitWithTheLauncherRemovedInstallsAgain) {
    bare_phone();
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    // The cache claims this very APK is installed while the phone has no launcher. A matching
    // fingerprint is therefore not enough: presence on the phone must be checked too, or the
    // launcher would never come back.
    write_install_cache(dir / "launcher_install_cache.json",
                        {{std::string(kSerial), apk_fingerprint(apk()).value()}});
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    EXPECT_EQ(installs(), 1u);
    EXPECT_TRUE(installed_on_phone());
}

TEST_F(InstallerTest, ANewerApkIsInstalledEvenOnACachedPhone) {
    bare_phone();
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    // "1:1" stands for a one-byte APK modified at second 1, which can't match the APK beside the
    // wizard, so the cached entry counts as outdated.
    write_install_cache(dir / "launcher_install_cache.json", {{std::string(kSerial), "1:1"}});
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    EXPECT_EQ(installs(), 1u);
}

TEST_F(InstallerTest, RepairsAnIncompatibleUpdateByUninstallingFirst) {
    // An older launcher signed with another key is on the phone.
    bare_phone(R"(, "packages": [{"package": "com.quendar.launcher", "signature": "old-key"}])");
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    // The first install is refused because of the signature, the old launcher is uninstalled, and
    // the second install succeeds: two installs around one uninstall.
    EXPECT_EQ(installs(), 2u);
    EXPECT_EQ(count(" uninstall com.quendar.launcher"), 1u);
    EXPECT_TRUE(launcher->verified(kSerial));
    // Per phone: another phone has not been checked.
    EXPECT_FALSE(launcher->verified("R2"));
}

TEST_F(InstallerTest, OtherFailuresAreRetriedOnceThenGiveNo) {
    // Two queued failures use up the first try and its single retry.
    bare_phone(R"(, "install_failures": {"com.quendar.launcher":
        ["INSTALL_FAILED_INSUFFICIENT_STORAGE", "INSTALL_FAILED_INSUFFICIENT_STORAGE"]})");
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    auto start = clock->now();
    EXPECT_FALSE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    // The pause before the retry is at least two seconds on the rig's clock, which skips ahead, so
    // the test itself doesn't wait that long.
    EXPECT_GE(clock->now() - start, std::chrono::seconds(2));
    EXPECT_EQ(installs(), 2u);
    // Lack of storage isn't cured by uninstalling, so that step must stay reserved for the
    // signature conflict. Uninstalling here would cost the phone a working launcher.
    EXPECT_EQ(count(" uninstall "), 0u);
    EXPECT_FALSE(launcher->verified(kSerial));
    // A failed install must leave no cache entry, or a later run could take the phone as already
    // served.
    EXPECT_FALSE(fs::exists(dir / "launcher_install_cache.json"));
}

TEST_F(InstallerTest, TheFileNameInAdbsFailureLineIsNoSuccess) {
    // adb: failed to install /.../success-launcher.apk: Failure [INSTALL_FAILED_...]
    bare_phone(R"(, "install_failures": {"com.quendar.launcher":
        ["INSTALL_FAILED_INSUFFICIENT_STORAGE", "INSTALL_FAILED_INSUFFICIENT_STORAGE"]})");
    testing::make_sim_apk(dir / "success-launcher.apk", "com.quendar.launcher");
    EXPECT_FALSE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    EXPECT_EQ(installs(), 2u);
    EXPECT_FALSE(launcher->verified(kSerial));
}

TEST_F(InstallerTest, WithoutAnApkTheAnswerIsWhetherThePhoneHasIt) {
    bare_phone();
    EXPECT_FALSE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    // Without an APK nothing was installed or compared, so the phone must not be marked verified.
    // That is what lets the next call look again and find the APK added below.
    EXPECT_FALSE(launcher->verified(kSerial));
    EXPECT_EQ(installs(), 0u);

    // An APK put beside the wizard afterwards is installed on the next call.
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    EXPECT_EQ(installs(), 1u);
    EXPECT_TRUE(launcher->verified(kSerial));
}

TEST_F(InstallerTest, AMalformedCacheIsRewrittenWhole) {
    bare_phone();
    testing::make_sim_apk(apk(), "com.quendar.launcher");
    // The closing brace is missing, so the file reads as empty. The R1 entry isn't carried over,
    // which is why the rewritten cache holds one phone and not two.
    testing::write_file(dir / "launcher_install_cache.json", "{\"R1\": \"9:9\"");
    EXPECT_TRUE(run(launcher->ensure_launcher_installed(std::string(kSerial))));
    auto cache = read_install_cache(dir / "launcher_install_cache.json");
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(std::string(kSerial)));
}

}  // namespace
}  // namespace tavelle::launcher
