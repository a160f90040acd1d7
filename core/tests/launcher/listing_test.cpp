// The app listing through the launcher's export, against the simulated phone.
#include "fixture.hpp"

#include <map>
#include <sstream>

#include "lib/text.hpp"

namespace tavelle::launcher {
namespace {

// Runs listings on the simulated phone and works out from its command log how many export attempts
// were made.
class ListingTest : public LauncherFixture {
  protected:
    std::vector<std::string> names(const std::vector<AppEntry>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) out.push_back(a.name);
        return out;
    }
    // Commands of one listing attempt are those between two export starts.
    std::vector<std::vector<std::string>> attempts() {
        std::vector<std::vector<std::string>> split;
        for (auto& c : commands()) {
            // An export start opens a new group and is its first command. Anything logged before
            // the first start belongs to no attempt and is left out, which also keeps back() from
            // being called on an empty list.
            if (c.find("EXPORT_APPS") != std::string::npos) split.emplace_back();
            if (!split.empty()) split.back().push_back(c);
        }
        return split;
    }
};

// Starts with a comma because phone_with_launcher puts it right behind the launcher's own package
// entry. "Çay Saati" and the lower-case "zebra" are there to exercise the sort order.
constexpr std::string_view kApps = R"(,
    {"package": "com.whatsapp", "label": "WhatsApp"},
    {"package": "org.zebra", "label": "zebra"},
    {"package": "tr.cay", "label": "Çay Saati"},
    {"package": "com.noicon", "label": "Apple", "export_icon": false})";

TEST_F(ListingTest, ReadsTheExportFromSharedStorage) {
    phone_with_launcher("{}", kApps);
    auto apps = run(launcher->list_apps(std::string(kSerial)));
    ASSERT_TRUE(apps) << apps.error();
    // Settings is a launchable app of every phone; the launcher and the store are left out.
    EXPECT_EQ(names(*apps),
              (std::vector<std::string>{"Apple", "Settings", "WhatsApp", "zebra", "Çay Saati"}));
    for (const auto& app : *apps) {
        EXPECT_TRUE(app.known);
        // Two kinds of app come without an icon: com.noicon, whose export is told to leave it out,
        // and the phone's own Settings app. Both must still be listed.
        if (app.pkg == "com.noicon" || app.pkg.starts_with("com.android.")) {
            EXPECT_FALSE(app.icon);
        } else {
            ASSERT_TRUE(app.icon) << app.pkg;
            EXPECT_TRUE(app.icon->starts_with("data:image/png;base64,iVBORw0KGgo")) << app.pkg;
        }
    }
    // The token goes as one quoted word; the stale export was removed first.
    auto all = commands();
    EXPECT_NE(std::find_if(all.begin(), all.end(),
                           [](auto& c) { return c.find("rm -f '/sdcard/Android/data/") != std::string::npos; }),
              all.end());
    EXPECT_EQ(attempts().size(), 1u);
}

// A run names its apps by what the last listing of its phone said: labels of their own only, cut
// to a bounded length on a character boundary, and for that phone alone.
TEST_F(ListingTest, KeepsTheLabelsOfThePhonesLastListing) {
    std::string long_label;
    for (int i = 0; i < 200; ++i) long_label += "ç";  // 400 bytes
    phone_with_launcher("{}", std::string(R"(,
    {"package": "com.whatsapp", "label": "WhatsApp"},
    {"package": "com.bare"},
    {"package": "com.long", "label": ")") + long_label + R"("})");
    EXPECT_TRUE(launcher->listed_labels(kSerial).empty()) << "nothing listed yet";
    ASSERT_TRUE(run(launcher->list_apps(std::string(kSerial))));
    auto labels = launcher->listed_labels(kSerial);
    std::map<std::string, std::string> by_package(labels.begin(), labels.end());
    EXPECT_FALSE(by_package.contains("com.bare")) << "a package name is no label";
    EXPECT_EQ(by_package["com.whatsapp"], "WhatsApp");
    EXPECT_EQ(by_package["com.long"].size(), Launcher::kMaxKeptLabel);
    EXPECT_TRUE(is_valid_utf8(by_package["com.long"]));
    EXPECT_TRUE(launcher->listed_labels("another-phone").empty());
}

TEST_F(ListingTest, ReadsTheExportFromThePrivateFolderThroughRunAs) {
    // Wrapped icons contain line breaks in their Base64, so this case also checks that the breaks
    // are gone by the time the list is returned.
    phone_with_launcher(R"({"export_to": "private", "wrap_icons": true})", kApps);
    auto apps = run(launcher->list_apps(std::string(kSerial)));
    ASSERT_TRUE(apps) << apps.error();
    EXPECT_EQ(apps->size(), 5u);
    for (const auto& app : *apps) {
        if (app.icon) {
            EXPECT_EQ(app.icon->find('\n'), std::string::npos);
        }
    }
    // With nothing in shared storage no pull may be tried at all. The single cat shows that
    // polling for the file and reading it are separate commands.
    EXPECT_EQ(count(" pull "), 0u);
    EXPECT_EQ(count("run-as 'com.quendar.launcher' cat 'files/exported_apps.json'"), 1u);
}

// The paths that take all six attempts run against a small adb stand-in that answers at once: the
// launcher's files are `shared.txt` and `private.txt` beside it, and every call is logged.
class QuickPhoneTest : public ListingTest {
  protected:
    // For either file, nullopt means it doesn't exist, while an empty string creates it with no
    // content. `test -s` treats both as not ready.
    void quick_phone(std::optional<std::string> shared, std::optional<std::string> in_private,
                     bool pull_fails = false) {
        auto tools = dir / "platform-tools";
        // Wipes the files and calls.log of the previous phone, so a test that loops over cases
        // counts only the calls of the current one.
        std::filesystem::remove_all(tools);
        if (shared) testing::write_file(tools / "shared.txt", *shared);
        if (in_private) testing::write_file(tools / "private.txt", *in_private);
        testing::install_fake_adb(dir.path(), std::string(R"SH(
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/calls.log"
[ "$1" = "-s" ] && shift 2
case "$1" in
devices) printf 'List of devices attached\nR58M40ABCDE            device usb:1-1 model:X device:x transport_id:1\n\n' ;;
pull)
  if [ -e "$here/shared.txt" ] && )SH") + (pull_fails ? "false" : "true") + R"SH(; then
    cp "$here/shared.txt" "$3"; echo "$2: 1 file pulled"
  else echo "adb: error: failed to copy '$2'" >&2; exit 1; fi ;;
shell)
  shift
  case "$*" in
  "pm path"*) echo "package:/data/app/x/base.apk" ;;
  "test -s '/sdcard/"*) [ -s "$here/shared.txt" ] && echo OK ;;
  "run-as"*"test -s"*) [ -s "$here/private.txt" ] && echo OK ;;
  "run-as"*cat*) if [ -e "$here/private.txt" ]; then cat "$here/private.txt";
                 else echo "cat: files/exported_apps.json: No such file or directory"; fi ;;
  esac ;;
esac
exit 0)SH");
    }
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream in(testing::read_file(dir / "platform-tools" / "calls.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::size_t calls_with(std::string_view needle) {
        auto all = calls();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](auto& c) {
            return c.find(needle) != std::string::npos;
        }));
    }
    // One export request is sent per attempt, so this is also the number of attempts.
    std::size_t starts() { return calls_with("EXPORT_APPS"); }
    // Index of the first call from `from` on that contains `needle`, or npos.
    std::size_t find_call(std::string_view needle, std::size_t from = 0) {
        // The start index lets a test prove order: searching from the pull's position finds only
        // what was called at or after it.
        auto all = calls();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].find(needle) != std::string::npos) return i;
        }
        return std::string::npos;
    }
};

constexpr std::string_view kOneApp = R"([{"package":"com.a","label":"A"}])";

TEST_F(QuickPhoneTest, FailedOrBlankPullFallsBackToRunAsInTheSameAttempt) {
    struct Case {
        const char* name;
        std::string shared;
        bool pull_fails;
    };
    // Both cases pass the poll, because the shared file isn't empty; white space alone satisfies
    // `test -s`. The trouble shows only once the file is pulled, and that is where the fallback
    // has to start.
    const Case cases[] = {{"pull fails", std::string(kOneApp), true},
                          {"pull brings white space", " \n\t\n", false}};
    for (const auto& c : cases) {
        quick_phone(c.shared, std::string(kOneApp), c.pull_fails);
        auto apps = run(launcher->list_apps(std::string(kSerial)));
        ASSERT_TRUE(apps) << c.name;
        ASSERT_EQ(apps->size(), 1u) << c.name;
        // A single start shows that the private copy was read within the same attempt, without
        // asking the launcher to export again.
        EXPECT_EQ(starts(), 1u) << c.name;
        auto pull = find_call(" pull ");
        ASSERT_NE(pull, std::string::npos) << c.name;
        // The search begins at the pull, so a cat that came before it would not count: shared
        // storage is tried first.
        EXPECT_NE(find_call("cat 'files/exported_apps.json'", pull), std::string::npos) << c.name;
    }
}

TEST_F(QuickPhoneTest, ExportsThatReadAsNothing) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::size_t apps;
    };
    // The first case is the subtle one: the export is good and only filtering leaves it empty, so
    // it is a success with no apps. The others marked false have content that can't be read as an
    // export, and having no private file rules out the fallback.
    const Case cases[] = {
        {"only the left-out packages",
         R"([{"package":"com.quendar.launcher"},{"package":"com.android.systemui"},{"package":"com.android.vending"}])",
         true, 0},
        {"white space only", "  \n\t ", false, 0},
        {"truncated", R"([{"package":"com.a")", false, 0},
        {"missing package", R"([{"label":"A"}])", false, 0},
        {"duplicate key", R"([{"package":"com.a","package":"com.b"}])", false, 0},
        {"text after the array", R"([{"package":"com.a"}] [])", false, 0},
        {"labels missing, empty, null",
         R"([{"package":"b.b"},{"package":"a.a","label":""},{"package":"c.c","label":null,"icon":""}])",
         true, 3},
    };
    for (const auto& c : cases) {
        quick_phone(c.text, std::nullopt);
        auto apps = run(launcher->list_apps(std::string(kSerial)));
        ASSERT_EQ(apps.has_value(), c.ok) << c.name;
        if (apps) {
            EXPECT_EQ(apps->size(), c.apps) << c.name;
            // A readable export ends the listing at its first attempt, even when no app is left.
            // Retrying on an empty list would repeat the export for nothing.
            EXPECT_EQ(starts(), 1u) << c.name;
            for (const auto& app : *apps) {
                EXPECT_EQ(app.name, app.pkg) << c.name;
                EXPECT_FALSE(app.icon) << c.name;
            }
        } else {
            EXPECT_EQ(apps.error(), kListingFailed) << c.name;
            // Unreadable text is retried in the hope of a complete file, so all six attempts are
            // used before the error is returned.
            EXPECT_EQ(starts(), 6u) << c.name;
        }
    }
}

TEST_F(QuickPhoneTest, LauncherThatNeverWritesFailsAfterSixAttempts) {
    quick_phone(std::nullopt, std::nullopt);
    auto start = clock->now();
    auto apps = run(launcher->list_apps(std::string(kSerial)));
    ASSERT_FALSE(apps);
    // The message is spelled out here, while other tests compare with kListingFailed, so a change
    // to what the operator reads is noticed.
    EXPECT_EQ(apps.error(), "Uygulama listesi telefondan tam olarak alınamadı. Bağlantıyı "
                            "kontrol edip tekrar dene.");
    EXPECT_EQ(starts(), 6u);
    // 24 polls of both places in every attempt, half a second apart; 2 s between attempts.
    EXPECT_EQ(calls_with("test -s '/sdcard/"), 6u * 24u);
    // 6 × 24 polls make 144 pauses of 500 ms, or 72 s, and the five gaps between six attempts add
    // 10 s, for 82 s in all. The equality also shows that the last attempt isn't followed by a
    // gap.
    EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(6 * 24 * 500 + 5 * 2000));
}

TEST_F(ListingTest, SlowLauncherIsWaitedFor) {
    // The file appears after 12 calls, still within the first attempt's polls, so waiting must be
    // enough and no second export may be started.
    phone_with_launcher(R"({"export_delay_calls": 12})", kApps);
    auto apps = run(launcher->list_apps(std::string(kSerial)));
    ASSERT_TRUE(apps) << apps.error();
    EXPECT_EQ(attempts().size(), 1u);
}

TEST_F(ListingTest, ALauncherGivenAWrongOrNoTokenExportsNothing) {
    // The phone's launcher expects the tests' token; this wizard's config.json has it, another
    // one, or none (an empty token goes). A refused request reads as a launcher that never
    // writes: the allowed list, which the launcher holds here, reads as empty after its polls.
    // (The app listing then gives up after six attempts of 24 polls: that path is timed on the
    // quick stand-in above.)
    struct Case {
        const char* name;
        std::string config;
        std::string sent;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"the right token", fmt::format(R"({{"launcherToken": "{}"}})", testing::kLauncherToken),
         std::string(testing::kLauncherToken), {"com.a"}},
        {"a wrong token", R"({"launcherToken": "SomeOtherToken000001"})", "SomeOtherToken000001",
         {}},
        {"no token", R"({"devScreenJump": false})", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same launcher object serves all three cases, so the token has to be read from
        // config.json again for each request. A value kept from the first case would make the
        // later ones succeed.
        testing::write_file(dir / "config.json", c.config);
        phone_with_launcher(R"({"config": {"allowed_packages": "com.a"}})");

        EXPECT_EQ(run(launcher->read_launcher_whitelist(std::string(kSerial))), c.read);
        auto intents = phone_state()["intents"];
        // One request goes out even when it is refused: unlike the app listing, this read isn't
        // repeated. The count also relies on the simulator starting afresh for each case.
        ASSERT_EQ(intents.size(), 1u);
        EXPECT_EQ(intents[0]["extras"]["auth_token"], c.sent);
        // The export file's absence shows that the phone refused the request; an empty answer
        // alone could also come from a failed read.
        EXPECT_EQ(std::filesystem::exists(
                      dir / "platform-tools/sim/phone/sdcard/Android/data/com.quendar.launcher/"
                            "files/exported_config.json"),
                  !c.read.empty());
    }
}

}  // namespace
}  // namespace tavelle::launcher
