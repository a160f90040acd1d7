// Icon extraction: the pure steps as tables, the phone flow against the simulator, groups
// answered as the one-app chain answers, and the scheduling (three commands at once, cancels)
// against a quick stand-in phone that counts.
#include "icons/icons.hpp"
#include "icons/app_chain.hpp"
#include "icons/group_fetch.hpp"
#include "icons/icon_lines.hpp"
#include "icons/icon_readers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "fake_phone.hpp"
#include "support/test_support.hpp"

namespace tavelle::icons {
namespace {

// Letters, digits and dots stay, and a character outside them, such as '-', a blank, a quote or
// ';', becomes one '_'. A slash is replaced too, so "../../etc/passwd" ends as the single name
// ".._.._etc_passwd.png" and cannot climb out of the cache folder. Letters beyond ASCII survive
// whole ("ç"), while a byte that is not valid UTF-8 turns into '_'.
TEST(IconSteps, CacheFileNames) {
    EXPECT_EQ(cache_file_name("com.example-app"), "com.example_app.png");
    EXPECT_EQ(cache_file_name("com.whatsapp"), "com.whatsapp.png");
    EXPECT_EQ(cache_file_name("../../etc/passwd"), ".._.._etc_passwd.png");
    EXPECT_EQ(cache_file_name("a b'c;d"), "a_b_c_d.png");
    EXPECT_EQ(cache_file_name("tr.çay"), "tr.çay.png");
    EXPECT_EQ(cache_file_name("x\xff"), "x_.png");
    EXPECT_EQ(cache_file_name(""), ".png");
}

// Runs the two steps as the phone flow needs them: parse_candidates() turns an `unzip -l` listing
// into entry names, and choose_candidate() picks one by the density word in its path. The listed
// sizes play no part. No candidate gives an empty string, not an error.
TEST(IconSteps, CandidatesAndChoice) {
    struct Case {
        const char* name;
        std::string listing;
        std::string chosen;
    };
    // In the first case both xxxhdpi entries tie on density, and "ic_launcher.png" wins over
    // "ic_launcher_round.png" because '.' sorts before '_', although it is listed last. The same
    // order decides when no density word is present: a_icon.png beats b_icon.png, which came first
    // in the listing.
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
    // The name is the last word of a line, so the three lines give b.png, a.png and b.png again,
    // and the repeat is dropped: two candidates.
    EXPECT_EQ(parse_candidates("a b.png\nc a.png\na b.png").size(), 2u);
}

TEST(IconSteps, Base64BothWays) {
    std::string bytes;
    // 7 shares no factor with 256, so the first 256 steps already produce each byte value once,
    // NUL and the high bytes included. 300 bytes divide by 3 and need no padding; the short
    // strings below cover the one and two '=' endings.
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
    auto text = encode_base64(bytes);
    EXPECT_EQ(decode_base64(text), bytes);
    std::string wrapped;
    // The `base64` tool wraps its output at 76 characters by default, so the decoder has to skip
    // line ends. Here 400 characters become five full lines and one of 20.
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\n";
    EXPECT_EQ(decode_base64(wrapped), bytes);
    EXPECT_EQ(decode_base64(" TWFu\r\n"), "Man");
    EXPECT_EQ(decode_base64("TWE="), "Ma");
    EXPECT_EQ(decode_base64("TQ=="), "M");
    EXPECT_EQ(encode_base64("M"), "TQ==");
    EXPECT_EQ(encode_base64("Ma"), "TWE=");
    // Decoding is strict: missing or surplus padding, data after the padding, a lone character and
    // a foreign character each give nothing rather than a partial result. The last string is the
    // sort of message unzip prints; it must not decode into bytes that pass for an icon.
    for (const char* bad : {"TQ=", "TWE", "T", "TQ==TQ==", "TW!u", "TQ===", "caution: filename not matched"}) {
        EXPECT_FALSE(decode_base64(bad)) << bad;
    }
    // A PNG is recognised by its full eight-byte signature, so input cut after seven bytes is
    // refused.
    EXPECT_TRUE(is_png(std::string("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_FALSE(is_png(std::string("\x89PNG\r\n\x1a", 7)));
    EXPECT_FALSE(is_png("GIF89a.."));
}

// The install folders contain '=' themselves, so path and package must be parted at the last '='
// of the line: "/data/app/~~Xy==/com.a-Q1==/base.apk=com.a" gives com.a. Lines lacking a path or a
// package, and the shell's error text, are skipped without spoiling the good lines around them;
// indentation and a trailing carriage return are tolerated.
TEST(IconSteps, PackagePathsFromTheWholeList) {
    auto paths = parse_package_paths(
        "package:/data/app/~~Xy==/com.a-Q1==/base.apk=com.a\n"
        "package:/system/app/B/B.apk=com.b\r\n"
        "package:/data/app/second/base.apk=com.a\n"  // the first line of a package wins
        "package:com.no.path\n"
        "package:=com.empty.path\n"
        "package:/data/app/x/base.apk=\n"
        "Exception occurred while executing 'list':\n"
        "  package:/indented/base.apk=com.c\n");
    const std::map<std::string, std::string> expected = {
        {"com.a", "/data/app/~~Xy==/com.a-Q1==/base.apk"},
        {"com.b", "/system/app/B/B.apk"},
        {"com.c", "/indented/base.apk"}};
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(parse_package_paths("").empty());
    // Bytes that are not valid UTF-8 must give an empty map too, not an exception, since the
    // phone's output is passed in unfiltered.
    EXPECT_TRUE(parse_package_paths("\xff\xfe garbage").empty());
}

// The text splitter for the combined listing command. A section runs from the line after its
// marker up to the next marker line. The markers must be exactly 0 to count-1 in order and then
// "end"; otherwise the whole output is refused, because a shifted section would hand one app's
// listing to another.
TEST(IconSteps, MarkedSectionsOnlyWhenFramedAsSent) {
    const std::string m = "tavelle-icons:abc";
    struct Case {
        const char* name;
        std::string output;
        std::size_t count;
        std::optional<std::vector<std::string>> sections;
    };
    using V = std::vector<std::string>;
    // Section text keeps its own line ends, carriage returns included. In the first case marker 1
    // is directly followed by the end marker, so the second section exists but is empty. Noise
    // outside the frame is ignored, but a line inside it that begins with the mark without being
    // the expected marker voids the answer.
    const Case cases[] = {
        {"two sections", m + " 0\nAAA\nBBB\n" + m + " 1\n" + m + " end\n", 2, V{"AAA\nBBB\n", ""}},
        {"carriage returns", m + " 0\r\nx\r\n" + m + " end\r\n", 1, V{"x\r\n"}},
        {"noise before the first, stderr after the end", "warning\n" + m + " 0\nx\n" + m +
             " end\nsh: late error\n", 1, V{"x\n"}},
        {"none at all", m + " end\n", 0, V{}},
        {"cut before the end", m + " 0\nx\n", 1, std::nullopt},
        {"killed before anything", "", 1, std::nullopt},
        {"one section missing", m + " 0\nx\n" + m + " end\n", 2, std::nullopt},
        {"one too many", m + " 0\n" + m + " 1\n" + m + " end\n", 1, std::nullopt},
        {"a section twice", m + " 0\nx\n" + m + " 0\ny\n" + m + " 1\n" + m + " end\n", 2,
         std::nullopt},
        {"out of order", m + " 1\n" + m + " 0\n" + m + " end\n", 2, std::nullopt},
        {"another marker of the same mark", m + " 0\n" + m + " 00\n" + m + " end\n", 1,
         std::nullopt},
        {"a line that starts with the mark and is no marker", m + " 0\n" + m + "1 1\n" + m +
             " end\n", 1, std::nullopt},
        {"a marker inside a line is content", m + " 0\n  12 x " + m + " 1\n" + m + " end\n", 1,
         V{"  12 x " + m + " 1\n"}},
    };
    // An empty list and no value differ here: with a count of 0, a lone end marker is a complete
    // answer with no sections, while output without its end marker is no answer at all.
    for (const auto& c : cases) EXPECT_EQ(split_marked(c.output, m, c.count), c.sections) << c.name;
}

// The splitter for the decoded icon stream is stricter than the text one: it accepts nothing
// before the first marker or after the end marker. The line break in front of a marker belongs to
// the frame, since image bytes need not end in one; without that rule a split icon would gain a
// byte.
TEST(IconSteps, SplitsAFetchedStreamOnlyWhereItsOwnMarkersStand) {
    const std::string m = "tavelle-icons:00ff";
    using V = std::optional<std::vector<std::string>>;
    // The explicit length of 10 keeps the final NUL, which a plain C string would lose. The
    // newline and NUL after the signature check that content bytes resembling a frame's line break
    // come back untouched.
    const std::string png("\x89PNG\r\n\x1a\n\n\0", 10);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t count;
        V sections;
    };
    // In the first case the second icon is what stands between "1\n" and "\n" before the end
    // marker: zero bytes, still counted as a section. The last case asks for 0 sections and is
    // refused all the same, because the end marker is required even then.
    const Case cases[] = {
        {"two icons, the second empty", "\n" + m + " 0\n" + png + "\n" + m + " 1\n\n" + m + " end\n", 2,
         V{{png, ""}}},
        {"bytes that look like a marker of another mark",
         "\n" + m + " 0\n\ntavelle-icons:00fe 1\nx\n" + m + " end\n", 1,
         V{{"\ntavelle-icons:00fe 1\nx"}}},
        {"no end: cut", "\n" + m + " 0\n" + png, 1, std::nullopt},
        {"out of order", "\n" + m + " 1\nx\n" + m + " end\n", 1, std::nullopt},
        {"fewer than sent", "\n" + m + " 0\nx\n" + m + " end\n", 2, std::nullopt},
        {"something after the end", "\n" + m + " 0\nx\n" + m + " end\nmore", 1, std::nullopt},
        {"something before the first marker", "junk\n" + m + " 0\nx\n" + m + " end\n", 1,
         std::nullopt},
        {"nothing", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_marked_bytes(c.bytes, m, c.count), c.sections) << c.name;
    }
}

// Drives the whole extractor: memory, disk cache and phone. GoogleTest builds a new fixture object
// for each test, so what `icons` remembers does not pass from one test to the next, but it does
// persist between calls within a test.
class IconFlowTest : public ::testing::Test, protected testing::PhoneRig {
  protected:
    // The rig is a base class, so `runner` and `dir` are ready before this member is built from
    // them. The extractor keeps its files in `icon_cache` under the folder given here.
    IconExtractor icons{runner, dir.path()};

    // Waits for the task to end and keeps two outcomes apart: an empty result means the app has no
    // usable icon, while a failed task is thrown and so fails the test instead of passing for "no
    // icon".
    std::optional<std::string> icon(std::string package, std::string serial = "R1") {
        auto r = testing::run_task(runtime, icons.extract_app_icon(std::move(serial),
                                                                   std::move(package)));
        if (!r) throw std::runtime_error(r.error().what);
        return *r;
    }
    // Meant to be compared before and after a request: an unchanged count shows that the answer
    // came without a phone command.
    std::size_t calls() { return testing::sim_commands(dir.path()).size(); }
};

TEST_F(IconFlowTest, ExtractsTheBestIconOnceAndCachesIt) {
    // com.example.app offers three icons to choose from, com.density has a density folder but no
    // launcher name, com.webp has no PNG, and com.fake has a PNG name over bytes that are not one.
    // The last can be refused only after the fetch, by looking at the bytes.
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
    // "data:image/png;base64," is 22 characters long; the rest must decode as a whole.
    auto png = decode_base64(uri->substr(22));
    ASSERT_TRUE(png && is_png(*png));
    // The phone's Base64 text arrives wrapped, and a data URI has to be one unbroken line.
    EXPECT_EQ(uri->find('\n'), std::string::npos);
    // The chosen file was the best density's plain launcher icon, and it is now on disk.
    auto journal = testing::sim_journal(dir.path());
    // The order of the pipe matters: the cut comes before `base64`, so the limit counts image
    // bytes and not the longer encoded text.
    EXPECT_NE(journal.find(fmt::format(
                  "'res/mipmap-xxxhdpi/ic_launcher.png' 2>/dev/null | head -c {} | base64",
                  kMaxIconBytes)),
              std::string::npos);
    // The disk holds the raw PNG, not its Base64 form.
    EXPECT_EQ(testing::read_file(dir / "icon_cache" / "com.example.app.png"), *png);

    EXPECT_TRUE(icon("com.density"));
    EXPECT_FALSE(icon("com.webp"));
    EXPECT_FALSE(icon("com.fake"));
    EXPECT_FALSE(icon("com.not.installed"));
    // A failure is kept in memory but leaves no file, so an extractor started later is free to ask
    // the phone again.
    EXPECT_FALSE(std::filesystem::exists(dir / "icon_cache" / "com.webp.png"));

    // Successes and failures alike are answered from memory from now on.
    auto before = calls();
    EXPECT_EQ(icon("com.example.app"), uri);
    EXPECT_FALSE(icon("com.webp"));
    EXPECT_FALSE(icon("com.not.installed"));
    EXPECT_EQ(calls(), before);
}

// The fake adb does nothing but leave a log file when started, so the absence of that file proves
// the phone was not asked. "anything" is not a PNG, which shows that the cached bytes go into the
// URI as they stand.
TEST_F(IconFlowTest, DiskCacheIsServedWithoutThePhone) {
    testing::install_fake_adb(dir.path(), "echo called >>\"$(dirname \"$0\")/calls.log\"");
    testing::write_file(dir / "icon_cache" / "com.cached.png", "anything");
    EXPECT_EQ(icon("com.cached"), png_data_uri("anything"));
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "calls.log"));
}

// The package name ends up inside a shell line. The three names try a quote that closes a quoted
// word, a command substitution and a plain blank; if quoting broke, one of the first two would
// create its file on the simulated phone.
TEST_F(IconFlowTest, HostilePackageNamesStayOneWord) {
    testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1"}]})");
    for (const char* package : {"a'; touch /sdcard/pwned; echo '", "$(touch /sdcard/p2)", "a b"}) {
        EXPECT_FALSE(icon(package)) << package;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "sim" / "phone" / "sdcard" / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "sim" / "phone" / "sdcard" / "p2"));
}


// The bytes of an archive entry, read on this machine.
std::string entry_bytes(const std::filesystem::path& apk, const std::string& entry) {
    // Gives the expected bytes by a route independent of the code under test. Both arguments stand
    // in single quotes, so neither may contain one. The exit status is not looked at: an entry
    // that cannot be read yields an empty string, which is why some callers check is_png() before
    // comparing.
    std::string command = "unzip -p '" + apk.string() + "' '" + entry + "'";
    std::string bytes;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            // Appends by length, since image data contains NUL bytes.
            bytes.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return bytes;
}

// Calls the fetch functions below the extractor directly, so neither the memory nor the disk cache
// of `icons` can answer. The one-app chain is the reference, and the group fetch must give the
// same results.
class IconGroupTest : public IconFlowTest {
  protected:
    // Runs the chain for one package after another; a task that fails, unlike an app without an
    // icon, is not expected here.
    std::vector<std::optional<std::string>> alone(const std::vector<std::string>& packages) {
        std::vector<std::optional<std::string>> pngs;
        for (const auto& p : packages) pngs.push_back(*testing::run_task(runtime, fetch_icon(runner, "R1", p)));
        return pngs;
    }
    // Results line up with `packages` by position, with an empty slot for an app without an icon.
    std::vector<std::optional<std::string>> together(const std::vector<std::string>& packages) {
        return *testing::run_task(runtime, fetch_icons(runner, "R1", packages));
    }
    // The shell lines of the simulator's journal from `from` on.
    std::vector<std::string> shell_lines(std::size_t from = 0) {
        std::vector<std::string> lines;
        std::istringstream journal(testing::sim_journal(dir.path()));
        std::size_t i = 0;
        for (std::string line; std::getline(journal, line); ++i) {
            auto argv = nlohmann::json::parse(line)["argv"];
            // A shell call has the four arguments -s, SERIAL, shell and the line itself; other adb
            // calls in the journal are passed over.
            if (i >= from && argv.size() == 4 && argv[2] == "shell") lines.push_back(argv[3]);
        }
        return lines;
    }
};

TEST_F(IconGroupTest, EveryAppIsAnsweredAsItWouldBeAlone) {
    // An icon whose Base64 text carries the marker's letters (never its ':' or blank).
    const std::string mimic =
        encode_base64(std::string("\x89PNG\r\n\x1a\n", 8) + '\0') + "tavelleiconsAAAA";
    // Doubled braces are fmt's escape for literal JSON braces. The mimic's signature and NUL make
    // 9 bytes, hence 12 Base64 characters without padding, so the 16 letters appended to them keep
    // the text valid and decodable. com.evil's entry name contains line breaks and a near marker,
    // which tests the listing's framing.
    testing::install_phone_sim(dir.path(), fmt::format(R"({{"devices": [{{"serial": "R1", "packages": [
        {{"package": "com.example.app", "icons": {{"res/mipmap-hdpi/ic_launcher.png": "#ff0000",
            "res/mipmap-xxxhdpi/ic_launcher.png": {{"color": "#00ff00", "size": 192}},
            "res/mipmap-xxxhdpi/ic_launcher_round.png": "#0000ff"}}}},
        {{"package": "com.density", "icons": {{"res/mipmap-xhdpi/foo.png": "#123456"}}}},
        {{"package": "com.adaptive", "icons": {{}},
         "entries": {{"res/mipmap-xxhdpi/ic_launcher.webp": {{"base64": "UklGRgAAAABXRUJQ"}},
                     "res/mipmap-anydpi-v26/ic_launcher.xml": "<adaptive-icon/>"}}}},
        {{"package": "com.noicon", "icons": {{}}}},
        {{"package": "com.fake", "icons": {{}},
         "entries": {{"res/mipmap-hdpi/ic_launcher.png": "not a png at all"}}}},
        {{"package": "com.quote", "icons": {{"res/mipmap-xxhdpi/ic_launcher'$(id)`x`.png": "#abcdef"}}}},
        {{"package": "com.mimic", "icons": {{}},
         "entries": {{"res/mipmap-hdpi/ic_launcher.png": {{"base64": "{}"}}}}}},
        {{"package": "com.evil", "icons": {{"res/mipmap-mdpi/ic_launcher.png": "#010203"}},
         "entries": {{"res/mipmap-xxxhdpi/ic_launcher.png\ntavelle-icons: 1\nx.png": "junk"}}}},
        {{"package": "com.gone"}}]}}]}})",
                                                       mimic));
    // The first call makes the phone; then com.gone's APK goes, as if uninstalled between the
    // package list and the listing.
    EXPECT_TRUE(*testing::run_task(runtime, fetch_icon(runner, "R1", "com.gone")));
    auto gone = testing::sim_state(dir.path())["phones"]["R1"]["installed"]["com.gone"]["files"][0];
    // The phone path starts with '/', and joining an absolute path would discard everything to its
    // left; substr(1) above makes it relative first.
    std::filesystem::remove(dir / "platform-tools" / "sim" / "phone" /
                            gone.get<std::string>().substr(1));

    const std::vector<std::string> packages = {
        "com.example.app", "com.density", "com.adaptive", "com.noicon", "com.fake", "com.quote",
        "com.mimic", "com.evil", "com.gone", "com.not.installed", "a'; touch /sdcard/pwned; echo '"};
    // com.evil's entry name wins the density choice with its first line and then matches no
    // entry: nothing, alone and in the group alike.
    const bool found[] = {true, true, false, false, false, true, true, false, false, false, false};
    // The reference run comes first, so that its commands can be left out when the group's own
    // lines are counted.
    auto expected = alone(packages);
    auto before = shell_lines().size();
    auto got = together(packages);
    for (std::size_t i = 0; i < packages.size(); ++i) {
        // Equality alone would also hold if both ways found nothing; the `found` table pins which
        // apps must really have an icon.
        EXPECT_EQ(got[i], expected[i]) << packages[i];
        EXPECT_EQ(got[i].has_value(), found[i]) << packages[i];
    }
    // One command for every APK, one for every listing, one for every icon.
    auto group = shell_lines(before);
    // Eleven packages, three lines in total. The check stops the test on a mismatch because the
    // lines are indexed next.
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[0], "pm list packages -f --user 0");
    EXPECT_NE(group[1].find("unzip -l"), std::string::npos);
    EXPECT_NE(group[2].find("unzip -p"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "platform-tools" / "sim" / "phone" / "sdcard" / "pwned"));
}

// Checks that a long group is split so that no line exceeds kMaxShellLine. Listing chunks are
// formed before the entry names are known, so the fetch lines may need further splitting once
// those names arrive.
TEST_F(IconGroupTest, LargeGroupsTakeSeveralLinesWithinTheLimit) {
    std::vector<std::string> packages;
    std::string scenario = R"({"devices": [{"serial": "R1", "packages": [)";
    // Long names, and icon entries longer than the chunks were sized for: the fetch lines split.
    const std::string entry = "res/mipmap-xxxhdpi/ic_launcher_" + std::string(150, 'x') + ".png";
    // Each name is 153 or 154 characters long (12 + 140 + one or two digits) and each entry 185,
    // so the 24 entry names alone add 4440 characters to the fetch commands.
    for (int i = 0; i < 24; ++i) {
        packages.push_back(fmt::format("com.example.{}{}", std::string(140, 'a' + i % 26), i));
        scenario += fmt::format(R"({}{{"package": "{}", "icons": {{"{}": "#123456"}}}})",
                                i ? "," : "", packages.back(), entry);
    }
    testing::install_phone_sim(dir.path(), scenario + "]}]}");

    auto got = together(packages);
    auto installed = testing::sim_state(dir.path())["phones"]["R1"]["installed"];
    for (std::size_t i = 0; i < packages.size(); ++i) {
        auto apk = installed[packages[i]]["files"][0].get<std::string>();
        auto icon = entry_bytes(dir / "platform-tools" / "sim" / "phone" / apk.substr(1), entry);
        // Guards the reference: an entry that could not be read would be an empty string and make
        // the comparison meaningless.
        ASSERT_TRUE(is_png(icon));
        EXPECT_EQ(got[i], icon) << packages[i];
    }
    auto lines = shell_lines();
    auto count = [&](std::string_view what) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const auto& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_EQ(count("pm list packages -f --user 0"), 1);
    EXPECT_GE(count("unzip -l"), 2);
    // More fetch lines than listings shows that at least one chunk was split again after its
    // listing. No `pm path` line below means that no app fell back to the one-app chain.
    EXPECT_GT(count("unzip -p"), count("unzip -l"));
    EXPECT_EQ(count("pm path"), 0);
    for (const auto& line : lines) EXPECT_LE(line.size(), kMaxShellLine);
}

TEST_F(IconGroupTest, AnIconThatInflatesToHundredsOfMegabytesIsDroppedAndTheOthersStay) {
    // 300 MB of an app's own "PNG" in a zip entry of a few hundred kilobytes; and one at the cap
    // exactly, which counts as cut too.
    testing::install_phone_sim(dir.path(), fmt::format(R"({{"devices": [{{"serial": "R1", "packages": [
        {{"package": "com.first"}},
        {{"package": "com.bomb", "icons": {{}},
         "entries": {{"res/mipmap-xxxhdpi/ic_launcher.png": {{"png_zeros": {}}}}}}},
        {{"package": "com.full", "icons": {{}},
         "entries": {{"res/mipmap-xxxhdpi/ic_launcher.png": {{"png_zeros": {}}}}}}},
        {{"package": "com.last", "icons": {{"res/mipmap-hdpi/ic_launcher.png": "#102030"}}}}]}}]}})",
                                                       300 << 20, kMaxIconBytes));
    // The two oversized icons sit between two good ones, so the checks also show that dropping a
    // section does not shift its neighbours.
    const std::vector<std::string> packages = {"com.first", "com.bomb", "com.full", "com.last"};
    auto got = together(packages);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0] && is_png(*got[0]));
    EXPECT_FALSE(got[1]);
    // `head -c` passes on at most kMaxIconBytes, so an icon of exactly that size looks the same as
    // one that was cut. Reaching the limit therefore counts as too large, and this one is dropped
    // although it is complete.
    EXPECT_FALSE(got[2]);
    EXPECT_TRUE(got[3] && is_png(*got[3]));
    // The one-app chain drops it too.
    EXPECT_FALSE(*testing::run_task(runtime, fetch_icon(runner, "R1", "com.bomb")));
    EXPECT_TRUE(*testing::run_task(runtime, fetch_icon(runner, "R1", "com.first")));
    // The journal now holds the group's lines and the one-app lines, so both routes are checked
    // for the limit.
    for (const auto& line : shell_lines()) {
        if (line.find("unzip -p") != std::string::npos) {
            EXPECT_NE(line.find(fmt::format("| head -c {}", kMaxIconBytes)), std::string::npos);
        }
    }
}

// The quick stand-in phone: the scheduling, the command limit and cancels.
class IconPhoneTest : public IconGroupTest {
  protected:
    // Puts `apps` packages with the default icon on the phone. The adb script appends to its logs
    // and installing does not clear them, so a test that installs more than once removes
    // `platform-tools` first to count from zero.
    std::vector<std::string> install(int apps, double latency) {
        std::vector<fake_phone::App> list;
        std::vector<std::string> packages;
        for (int i = 0; i < apps; ++i) {
            packages.push_back(fmt::format("com.app{}", i));
            list.push_back({packages.back(), {}});
        }
        fake_phone::install(dir.path(), list, latency, 0, TAVELLE_SOURCE_DIR);
        return packages;
    }
    // Fits apps made by install() above, which carry the default icon at this entry; tests that
    // set their own entry names read them with entry_bytes().
    std::string icon_of(const std::string& package) {
        return entry_bytes(fake_phone::apk_path(dir.path(), package),
                           "res/mipmap-xxxhdpi/ic_launcher.png");
    }
    // The adb script creates one file here when it starts and removes it when it ends or is
    // terminated, so the number of files is the number of commands running.
    std::size_t in_flight_now() {
        auto folder = dir / "platform-tools" / "flight";
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                      std::filesystem::directory_iterator()));
    }
    // Waits (bounded) until `done` holds.
    template <typename F>
    bool eventually(F done) {
        // 1000 tries with 20 ms between them give up after about 20 seconds. The cancel test
        // relies on this being well below its 60-second latency.
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A request under way: `task` is for aborting it, `result` for collecting its outcome from the
    // test's thread.
    struct Call {
        TaskHandle task;
        std::future<TaskOutcome<std::optional<std::string>>> result;
    };
    // Returns at once, so several requests can overlap. The callback shares ownership of the
    // promise, which therefore outlives this function and is set when the task ends.
    Call start(const std::string& package) {
        auto promise = std::make_shared<std::promise<TaskOutcome<std::optional<std::string>>>>();
        Call call;
        call.result = promise->get_future();
        call.task = spawn(runtime, icons.extract_app_icon("R1", package),
                          [promise](auto r) { promise->set_value(std::move(r)); });
        return call;
    }
    // Fails after 60 seconds instead of hanging the test run. An aborted call ends with an outcome
    // too. The future gives its value once, so call this once per request.
    static TaskOutcome<std::optional<std::string>> finish(Call& call) {
        if (call.result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            throw std::runtime_error("the call did not end");
        }
        return call.result.get();
    }
};

TEST_F(IconPhoneTest, ABurstIsAnsweredInFewCommandsThreeAtATime) {
    auto packages = install(60, 0.05);
    std::vector<Call> calls;
    // Every request is started before the first is awaited; waiting inside this loop would remove
    // the overlap that grouping depends on.
    for (const auto& p : packages) calls.push_back(start(p));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto r = finish(calls[i]);
        ASSERT_TRUE(r);
        ASSERT_TRUE(*r) << packages[i];
        EXPECT_EQ(**r, png_data_uri(icon_of(packages[i]))) << packages[i];
    }
    auto lines = fake_phone::lines(dir.path());
    // The first request of the idle moment went alone, at once, and read the package list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "pm list packages -f --user 0");
    // Alone they would take 180. The rest met in one group, which used that list (a slow start
    // may split them once more, and a request made after the list came reads its own), then a
    // listing and a fetch line per chunk.
    auto pm_lists = std::count(lines.begin(), lines.end(), "pm list packages -f --user 0");
    EXPECT_LE(pm_lists, 2);
    // The bound is 3 + 2 + 10 = 15 lines for 60 apps, and the lines are printed when it is
    // exceeded.
    EXPECT_LE(lines.size(), 3u + 2u + 2u * 5u) << fmt::format("{}", fmt::join(lines, "\n"));
    for (const auto& line : lines) EXPECT_LE(line.size(), kMaxShellLine);
    auto counts = fake_phone::in_flight(dir.path());
    // The count is written when adb starts and the line after its latency, so equal sizes mean
    // that no command was cut off while waiting.
    EXPECT_EQ(counts.size(), lines.size());
    // Each count includes the process that wrote it, so 3 means two others were running.
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 3);

    // All remembered now.
    for (const auto& p : packages) EXPECT_TRUE(icon(p));
    EXPECT_EQ(fake_phone::lines(dir.path()).size(), lines.size());
}

TEST_F(IconPhoneTest, TheLastFetchLinesRunSideBySide) {
    // Icon entries so long that twelve apps' icons take two fetch lines, after one listing.
    const std::string entry = "res/mipmap-xxxhdpi/ic_launcher_" + std::string(200, 'x') + ".png";
    // An entry name is 235 characters long, so the twelve names take 2820 characters in the fetch
    // commands, while the short package names leave the listing in one line.
    std::vector<fake_phone::App> apps;
    std::vector<std::string> packages;
    for (int i = 0; i < 12; ++i) {
        packages.push_back(fmt::format("com.app{}", i));
        apps.push_back({packages.back(), {{entry, "#123456"}}});
    }
    fake_phone::install(dir.path(), apps, 0, 0, TAVELLE_SOURCE_DIR);
    // Each fetch line waits (at most 15 s) until another one is on the phone too, and notes how
    // many it saw: one alone means the slots were left idle while lines waited their turn.
    testing::write_file(dir / "platform-tools" / "filter", R"SH(#!/bin/sh
here=${0%/*}
case "$1" in *"unzip -p"*)
  : >"$here/meet.$$"
  n=0
  while [ "$n" -lt 750 ]; do
    set -- "$here"/meet.*
    [ "$#" -ge 2 ] && break
    sleep 0.02
    n=$((n+1))
  done
  echo "$#" >>"$here/met.log" ;;
esac
exec cat
)SH",
                        true);
    // The filter ends in `cat`, so the phone's answer passes unchanged and the icons can still be
    // compared. Its `meet` files are not removed, so the second line to arrive finds the first
    // one's file even if that line has already moved on.
    auto got = together(packages);
    for (std::size_t i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(got[i], entry_bytes(fake_phone::apk_path(dir.path(), packages[i]), entry))
            << packages[i];
    }
    auto lines = fake_phone::lines(dir.path());
    auto count = [&](std::string_view what) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const auto& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_EQ(count("unzip -l"), 1);
    // The premise of the test: with one fetch line there would be nobody to meet. If the line
    // limit or the entry length changes, this is the check that shows it.
    EXPECT_EQ(count("unzip -p"), 2);
    std::istringstream met(testing::read_file(dir / "platform-tools" / "met.log"));
    std::vector<int> seen;
    for (int n = 0; met >> n;) seen.push_back(n);
    EXPECT_EQ(seen.size(), 2u);
    // Run one after the other, the first line would wait out its 750 tries of 0.02 s and note 1.
    for (int n : seen) EXPECT_GE(n, 2);
}

TEST_F(IconPhoneTest, APackageListReadBeforeARequestDoesNotAnswerIt) {
    auto packages = install(2, 0);
    auto list = dir / "platform-tools" / "phone-bin" / "packages.txt";
    const auto both = testing::read_file(list);
    // com.app1 is installed only after the first request's list was read.
    testing::write_file(list, both.substr(0, both.find('\n') + 1));
    EXPECT_EQ(icon(packages[0]), png_data_uri(icon_of(packages[0])));
    testing::write_file(list, both);
    EXPECT_EQ(icon(packages[1]), png_data_uri(icon_of(packages[1])));
    auto lines = fake_phone::lines(dir.path());
    // The second list read is the point: a package missing from an older list may have been
    // installed since, so its absence there must not be reported as "no icon".
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "pm list packages -f --user 0"), 2);
}

TEST_F(IconPhoneTest, AnOlderPackageListServesWhatItCanAndIsCheckedForTheRest) {
    namespace fs = std::filesystem;
    // Each case lets one request read the package list, changes the phone, and then asks for the
    // other app. `icon` tells whether that app must still get its icon, and `pm_lists` how many
    // list reads the two requests take together.
    struct Case {
        const char* name;
        // What happens to com.app1 on the phone after com.app0's request read the list.
        std::function<void(const fs::path& apk, const fs::path& list)> change;
        bool icon;
        long pm_lists;
    };
    // Replaces the first occurrence. If `from` is not in the list, replace() throws, so a change
    // that would have no effect does not go unnoticed.
    auto rewrite = [](const fs::path& list, const std::string& from, const std::string& to) {
        auto text = testing::read_file(list);
        text.replace(text.find(from), from.size(), to);
        testing::write_file(list, text);
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, true, 1},
        {"updated to a new APK",
         [&](const fs::path& apk, const fs::path& list) {
             // Two steps up from base.apk leave the app's own folder, so the new one stands beside
             // it, as an update with a new folder suffix would.
             auto moved = apk.parent_path().parent_path() / "com.app1-Nw==" / "base.apk";
             fs::create_directories(moved.parent_path());
             fs::rename(apk, moved);
             rewrite(list, apk.string(), moved.string());
         },
         true, 2},
        {"uninstalled",
         [&](const fs::path& apk, const fs::path& list) {
             fs::remove(apk);
             rewrite(list, "package:" + apk.string() + "=com.app1\n", "");
         },
         false, 2},
        {"its APK unreadable where it was", [](const fs::path& apk, const fs::path&) { fs::remove(apk); },
         false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the command logs and the package list of the case before; otherwise the count of
        // list reads would add up over the cases.
        fs::remove_all(dir / "platform-tools");
        // A new extractor for each case, because the shared one would answer the repeated package
        // names from memory.
        IconExtractor fresh(runner, {});
        auto packages = install(2, 0);
        // Read before the change, which may move or delete the APK.
        auto expected = png_data_uri(icon_of(packages[1]));
        auto first = testing::run_task(runtime, fresh.extract_app_icon("R1", packages[0]));
        ASSERT_TRUE(first && *first);
        c.change(fake_phone::apk_path(dir.path(), packages[1]),
                 dir / "platform-tools" / "phone-bin" / "packages.txt");
        auto got = testing::run_task(runtime, fresh.extract_app_icon("R1", packages[1]));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->has_value(), c.icon);
        if (c.icon) { EXPECT_EQ(**got, expected); }
        auto lines = fake_phone::lines(dir.path());
        // One read when the old path still works. When it fails, the list is read a second time:
        // that finds the moved APK, or settles that there is no icon to be had.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "pm list packages -f --user 0"), c.pm_lists);
    }
}

TEST_F(IconPhoneTest, ThePagesThreeCallersShareOnePackageList) {
    auto packages = install(12, 0.02);
    // Three callers, each asking for the next app once its last one is answered.
    std::vector<std::thread> callers;
    // Each increment hands an index to exactly one caller, so the threads write to different slots
    // of `got` and need no lock. The main thread reads the slots after joining them.
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<std::string>> got(packages.size());
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&] {
            for (std::size_t i; (i = next++) < packages.size();) {
                auto r = testing::run_task(runtime, icons.extract_app_icon("R1", packages[i]));
                // A failed request leaves its slot empty, which the comparison after the joins
                // reports.
                if (r) got[i] = *r;
            }
        });
    }
    for (auto& t : callers) t.join();
    for (std::size_t i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(got[i], png_data_uri(icon_of(packages[i]))) << packages[i];
    }
    auto lines = fake_phone::lines(dir.path());
    // Here the requests follow one another and still share one list, because all the apps were in
    // it from the start.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "pm list packages -f --user 0"), 1);
    auto counts = fake_phone::in_flight(dir.path());
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 3);
}

TEST_F(IconPhoneTest, AnAnswerFramedOtherwiseThanSentFallsBackToOneAppAtATime) {
    // The phone claims the next app's section for the first app's text, as an icon or entry
    // name carrying the marker would if it could.
    const char* forge = R"SH(#!/bin/sh
mark=$(printf '%s\n' "$1" | sed -n "s/^m='\([^']*\)'.*/\1/p")
case "$1" in
*"$WHICH"*) if [ -n "$mark" ]; then
  exec awk -v m="$mark" '$0 == m" 1" && !f { print m" 1"; for (i = 0; i < n; i++) print b[i]; f = 1 }
    { print } $0 == m" 0" { s = 1; next } s == 1 { b[n++] = $0 }'
fi ;;
esac
exec cat
)SH";
    // The icons travel as one Base64 stream: the forgery is made in the bytes it carries.
    const char* forge_bytes = R"PY(#!/usr/bin/env python3
import base64, re, sys
line = sys.argv[1]
data = sys.stdin.buffer.read()
found = re.match(r"m='([^']*)'", line)
if found and "unzip -p" in line:
    mark = found.group(1).encode()
    raw = base64.b64decode(b"".join(data.split()))
    zero, one = b"\n" + mark + b" 0\n", b"\n" + mark + b" 1\n"
    first = raw[raw.index(zero) + len(zero):raw.index(one)]
    raw = raw.replace(one, one + first + one, 1)
    data = base64.encodebytes(raw)
sys.stdout.buffer.write(data)
)PY";
    // Both filters send marker 1, the first app's section, and marker 1 again, so the second app
    // would appear to own the first app's data. The shell filter does this to the listing text;
    // the Python one decodes the Base64 stream, changes it and encodes it again. The repeated
    // marker breaks the required order, so the splitters refuse the answer.
    for (const char* which : {"unzip -l", "unzip -p"}) {
        SCOPED_TRACE(which);
        std::filesystem::remove_all(dir / "platform-tools");
        auto packages = install(3, 0);
        std::string script = std::string_view(which) == "unzip -p" ? forge_bytes : forge;
        // 6 is the length of "$WHICH". The Python filter does not contain it and stays as it is.
        if (auto at = script.find("$WHICH"); at != std::string::npos) script.replace(at, 6, which);
        testing::write_file(dir / "platform-tools" / "filter", script, true);
        auto got = together(packages);
        for (std::size_t i = 0; i < packages.size(); ++i) EXPECT_EQ(got[i], icon_of(packages[i]));
        auto lines = fake_phone::lines(dir.path());
        // One `pm path` line per app shows that the refused answer sent the whole group through
        // the one-app chain, not just the app whose section was forged.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const auto& l) { return l.starts_with("pm path "); }),
                  3);
    }
}

// Covers the two ways a group can lose callers: everyone leaves, so its commands must be ended, or
// some leave, and the rest must still get their icons from the same work.
TEST_F(IconPhoneTest, CancelsEndThePhoneCommandAndLeaveNoFailureBehind) {
    struct Case {
        const char* name;
        double latency;
        bool abort_all;
    };
    // With everyone gone the commands end long before their minute is up; with half gone the
    // group goes on for the rest.
    const Case cases[] = {{"everyone leaves", 60, true}, {"half leave", 0.3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "platform-tools");
        // The package names are the same in both rounds, so icons stored by an earlier round would
        // be served from disk without a command to cancel.
        std::filesystem::remove_all(dir / "icon_cache");
        IconExtractor fresh(runner, dir.path());
        auto packages = install(9, c.latency);
        std::vector<Call> calls;
        // Spawned here and not through start(), which uses the fixture's `icons`; this test needs
        // the extractor made for the round.
        for (const auto& p : packages) {
            auto promise =
                std::make_shared<std::promise<TaskOutcome<std::optional<std::string>>>>();
            Call call;
            call.result = promise->get_future();
            call.task = spawn(runtime, fresh.extract_app_icon("R1", p),
                              [promise](auto r) { promise->set_value(std::move(r)); });
            calls.push_back(std::move(call));
        }
        // Aborting before a command is running would not test that a command already on the phone
        // is ended.
        ASSERT_TRUE(eventually([&] { return in_flight_now() > 0; }));
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // With 9 calls, "half" means that indexes 1, 3, 5 and 7 leave and five calls stay.
            if (c.abort_all || i % 2 == 1) calls[i].task.abort();
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            auto r = finish(calls[i]);
            if (c.abort_all || i % 2 == 1) {
                // An aborted call reports a failed outcome, which differs from a successful one
                // that found no icon.
                EXPECT_FALSE(r) << packages[i];
            } else {
                ASSERT_TRUE(r);
                EXPECT_EQ(*r, png_data_uri(icon_of(packages[i]))) << packages[i];
            }
        }
        // In the first round a command left alone would sleep for 60 seconds, longer than this
        // wait lasts, so reaching zero means it was ended and did not simply finish.
        EXPECT_TRUE(eventually([&] { return in_flight_now() == 0; }));
        // Nothing was remembered as a failure: asked again, every icon comes.
        fake_phone::set_speed(dir.path(), 0, 0);
        // The script reads its latency at each start, so the speed set above applies to these
        // requests, which would otherwise take a minute per command.
        for (const auto& p : packages) {
            auto r = testing::run_task(runtime, fresh.extract_app_icon("R1", p));
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, png_data_uri(icon_of(p))) << p;
        }
        auto counts = fake_phone::in_flight(dir.path());
        // The counts cover the cancelled commands and the repeated requests alike. A flight file
        // left behind by an ended command would raise the later counts.
        EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 3);
    }
}

}  // namespace
}  // namespace tavelle::icons
