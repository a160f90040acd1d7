// Icon extraction: the pure steps as tables, the phone flow against the simulator, and the limit
// of three extractions at once against an adb stand-in that counts.
#include "icons/icons.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace tavelle::icons {
namespace {

TEST(IconSteps, CacheFileNames) {
    EXPECT_EQ(cache_file_name("com.example-app"), "com.example_app.png");
    EXPECT_EQ(cache_file_name("com.whatsapp"), "com.whatsapp.png");
    EXPECT_EQ(cache_file_name("../../etc/passwd"), ".._.._etc_passwd.png");
    EXPECT_EQ(cache_file_name("a b'c;d"), "a_b_c_d.png");
    EXPECT_EQ(cache_file_name("tr.çay"), "tr.çay.png");
    EXPECT_EQ(cache_file_name("x\xff"), "x_.png");
    EXPECT_EQ(cache_file_name(""), ".png");
}

TEST(IconSteps, CandidatesAndChoice) {
    struct Case {
        const char* name;
        std::string listing;
        std::string chosen;
    };
    const Case cases[] = {
        {"best density, then sorted order",
         "     5126  2009-01-01 00:00   res/mipmap-hdpi/ic_launcher.png\n"
         "     9126  2009-01-01 00:00   res/mipmap-xxxhdpi/ic_launcher_round.png\n"
         "     9000  2009-01-01 00:00   res/mipmap-xxxhdpi/ic_launcher.png\n",
         "res/mipmap-xxxhdpi/ic_launcher.png"},
        {"capital letters kept as listed", "  10  2009-01-01 00:00   RES/MIPMAP-XHDPI/ICON.PNG\r\n",
         "RES/MIPMAP-XHDPI/ICON.PNG"},
        {"mdpi over plain drawable",
         "  1  2009-01-01 00:00   res/drawable/app_icon.png\n"
         "  1  2009-01-01 00:00   res/mipmap-mdpi/ic_launcher.png\n",
         "res/mipmap-mdpi/ic_launcher.png"},
        {"no density word: the first", "  1 x y res/drawable/b_icon.png\n  1 x y res/drawable/a_icon.png\n",
         "res/drawable/a_icon.png"},
        {"repeats dropped, non-PNG skipped",
         "  1 x y res/mipmap-hdpi/ic_launcher.webp\n  1 x y res/mipmap-hdpi/ic_launcher.png\n"
         "  1 x y res/mipmap-hdpi/ic_launcher.png\n\n   \n",
         "res/mipmap-hdpi/ic_launcher.png"},
        {"nothing", "  \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_candidate(parse_candidates(c.listing)), c.chosen) << c.name;
    EXPECT_EQ(parse_candidates("a b.png\nc a.png\na b.png").size(), 2u);
}

TEST(IconSteps, Base64BothWays) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
    auto text = encode_base64(bytes);
    EXPECT_EQ(decode_base64(text), bytes);
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\n";
    EXPECT_EQ(decode_base64(wrapped), bytes);
    EXPECT_EQ(decode_base64(" TWFu\r\n"), "Man");
    EXPECT_EQ(decode_base64("TWE="), "Ma");
    EXPECT_EQ(decode_base64("TQ=="), "M");
    EXPECT_EQ(encode_base64("M"), "TQ==");
    EXPECT_EQ(encode_base64("Ma"), "TWE=");
    for (const char* bad : {"TQ=", "TWE", "T", "TQ==TQ==", "TW!u", "TQ===", "caution: filename not matched"}) {
        EXPECT_FALSE(decode_base64(bad)) << bad;
    }
    EXPECT_TRUE(is_png(std::string("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_FALSE(is_png(std::string("\x89PNG\r\n\x1a", 7)));
    EXPECT_FALSE(is_png("GIF89a.."));
}

class IconFlowTest : public ::testing::Test, protected testing::PhoneRig {
  protected:
    IconExtractor icons{runner, dir.path()};

    std::optional<std::string> icon(std::string package, std::string serial = "R1") {
        auto r = testing::run_task(runtime, icons.extract_app_icon(std::move(serial),
                                                                   std::move(package)));
        if (!r) throw std::runtime_error(r.error().what);
        return *r;
    }
    std::size_t calls() { return testing::sim_commands(dir.path()).size(); }
};

TEST_F(IconFlowTest, ExtractsTheBestIconOnceAndCachesIt) {
    testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1", "packages": [
        {"package": "com.example.app", "icons": {"res/mipmap-hdpi/ic_launcher.png": "#ff0000",
            "res/mipmap-xxxhdpi/ic_launcher.png": {"color": "#00ff00", "size": 192},
            "res/mipmap-xxxhdpi/ic_launcher_round.png": "#0000ff"}},
        {"package": "com.density", "icons": {"res/mipmap-xhdpi/foo.png": "#123456"}},
        {"package": "com.webp", "icons": {},
         "entries": {"res/mipmap-xxhdpi/ic_launcher.webp": {"base64": "UklGRgAAAABXRUJQ"},
                     "res/drawable/ic_launcher.xml": "<adaptive-icon/>"}},
        {"package": "com.fake", "icons": {},
         "entries": {"res/mipmap-hdpi/ic_launcher.png": "not a png at all"}}]}]})");

    auto uri = icon("com.example.app");
    ASSERT_TRUE(uri);
    ASSERT_TRUE(uri->starts_with("data:image/png;base64,"));
    auto png = decode_base64(uri->substr(22));
    ASSERT_TRUE(png && is_png(*png));
    EXPECT_EQ(uri->find('\n'), std::string::npos);
    // The chosen file was the best density's plain launcher icon, and it is now on disk.
    auto journal = testing::sim_journal(dir.path());
    EXPECT_NE(journal.find("'res/mipmap-xxxhdpi/ic_launcher.png' 2>/dev/null | base64"),
              std::string::npos);
    EXPECT_EQ(testing::read_file(dir / "icon_cache" / "com.example.app.png"), *png);

    EXPECT_TRUE(icon("com.density"));
    EXPECT_FALSE(icon("com.webp"));
    EXPECT_FALSE(icon("com.fake"));
    EXPECT_FALSE(icon("com.not.installed"));
    EXPECT_FALSE(std::filesystem::exists(dir / "icon_cache" / "com.webp.png"));

    // Successes and failures alike are answered from memory from now on.
    auto before = calls();
    EXPECT_EQ(icon("com.example.app"), uri);
    EXPECT_FALSE(icon("com.webp"));
    EXPECT_FALSE(icon("com.not.installed"));
    EXPECT_EQ(calls(), before);
}

TEST_F(IconFlowTest, DiskCacheIsServedWithoutThePhone) {
    testing::install_fake_adb(dir.path(), "echo called >>\"$(dirname \"$0\")/calls.log\"");
    testing::write_file(dir / "icon_cache" / "com.cached.png", "anything");
    EXPECT_EQ(icon("com.cached"), png_data_uri("anything"));
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "calls.log"));
}

TEST_F(IconFlowTest, HostilePackageNamesStayOneWord) {
    testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1"}]})");
    for (const char* package : {"a'; touch /sdcard/pwned; echo '", "$(touch /sdcard/p2)", "a b"}) {
        EXPECT_FALSE(icon(package)) << package;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "sim" / "phone" / "sdcard" / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "sim" / "phone" / "sdcard" / "p2"));
}

TEST_F(IconFlowTest, NeverMoreThanThreeExtractionsAtOnce) {
    // Each call marks itself in flight in a folder, notes how many are, then takes a moment.
    testing::install_fake_adb(dir.path(), R"SH(
here=$(dirname "$0"); mkdir -p "$here/flight"; me="$here/flight/$$"; : >"$me"
ls "$here/flight" | wc -l >>"$here/counts.log"
sleep 0.05
case "$*" in
*"pm path"*) echo "package:/data/app/x/base.apk" ;;
*"unzip -l"*) echo "  5  2009-01-01 00:00   res/mipmap-hdpi/ic_launcher.png" ;;
*"unzip -p"*) echo "iVBORw0KGgoAAAANSUhEUg==" ;;
esac
rm -f "$me")SH");
    std::vector<std::shared_ptr<std::promise<std::optional<std::string>>>> results;
    for (int i = 0; i < 50; ++i) {
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        results.push_back(promise);
        spawn(runtime, icons.extract_app_icon("R1", fmt::format("com.app{}", i)),
              [promise](TaskOutcome<std::optional<std::string>> r) {
                  promise->set_value(r ? *r : std::nullopt);
              });
    }
    for (auto& r : results) {
        auto future = r->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_TRUE(future.get());
    }
    std::istringstream counts(testing::read_file(dir / "platform-tools" / "counts.log"));
    int most = 0;
    int lines = 0;
    for (int n = 0; counts >> n; ++lines) most = std::max(most, n);
    EXPECT_EQ(lines, 50 * 3);
    EXPECT_LE(most, 3);
}

}  // namespace
}  // namespace tavelle::icons
