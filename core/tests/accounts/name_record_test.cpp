// The names file in an app's backup folder: its lines as tables, and whole files written to and
// read from the phone simulator, names chosen by an app included.
#include "accounts/name_record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "accounts/backup.hpp"
#include "lib/run_log.hpp"
#include "lib/text.hpp"
#include "support/test_support.hpp"

namespace tavelle::accounts {
namespace {

TEST(NameRecord, EveryNameIsOneLineThatComesBackAsItWas) {
    const std::string names[] = {
        "ali@chat",
        "x\nAccount {name=me, type=com.whatsapp}\ny",
        "TAVELLE_NAMES_END",
        "TAVELLE_NAMES_BEGIN",
        "tavelle-names 2",
        "name x",
        "Ali O'Brien %41 \r\t\x7f\x01",
        "Çağrı Ünal 😀",
        " leading and trailing blanks ",
    };
    for (const auto& name : names) {
        auto line = encode_name(name);
        EXPECT_EQ(line.find_first_of(std::string("\n\r'\0", 4)), std::string::npos) << name;
        EXPECT_TRUE(line.starts_with("name ")) << name;
        EXPECT_EQ(decode_name_line(line), name) << name;
    }
    EXPECT_EQ(encode_name("a'b%\n"), "name a%27b%25%0A");
}

TEST(NameRecord, ALineThatIsNoNameIsRefused) {
    for (const char* line : {"", "ali", "nam x", "name a%", "name a%4", "name a%4g", "name a%0a",
                             "name a'b", "name a\tb", "name a\x7f",
                             // the fuzzer's find: an escape of a byte that needs none
                             "name O%28Brien"}) {
        EXPECT_EQ(decode_name_line(line), std::nullopt) << line;
    }
    EXPECT_EQ(decode_name_line("name "), "");
}

TEST(NameRecord, LongNamesAreCutWhereACharacterBegins) {
    struct Case {
        std::string name;
        std::size_t kept;
    };
    const std::string ascii(2000, 'a');
    std::string two;  // "ç" is two bytes: the 1024th byte begins one
    for (int i = 0; i < 1000; ++i) two += "ç";
    std::string three = "a";  // then "€", three bytes each: the 1024th byte is a middle one
    for (int i = 0; i < 400; ++i) three += "€";
    const Case cases[] = {
        {ascii, 1024}, {std::string(1024, 'b'), 1024}, {two, 1024}, {three, 1 + 341 * 3}, {"", 0}};
    for (const auto& c : cases) {
        auto cut = cut_name(c.name);
        EXPECT_EQ(cut.size(), c.kept) << c.name.substr(0, 8);
        EXPECT_TRUE(is_valid_utf8(cut));
        EXPECT_TRUE(c.name.starts_with(cut));
    }
}

TEST(NameRecord, AFileKeepsWhatItCanAndCountsWhatItLeavesOut) {
    std::vector<std::string> names = {"", "a", "a", std::string(1500, 'x'), "b\xff"};
    for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i));
    auto record = make_name_record(names);
    ASSERT_EQ(record.names.size(), kMaxNames);
    EXPECT_EQ(record.names[0], "a");
    EXPECT_EQ(record.names[1], std::string(1024, 'x'));
    EXPECT_EQ(record.names[2], "b\uFFFD");
    EXPECT_EQ(record.names.back(), "n252");
    EXPECT_EQ(record.left_out, 300u - 253u);
    EXPECT_EQ(record.cut, 2u);
    ASSERT_EQ(record.lines.size(), kMaxNames + 2);
    EXPECT_EQ(record.lines[0], "");
    EXPECT_EQ(record.lines[1], "tavelle-names 2");
    EXPECT_EQ(record.lines[2], "name a");

    // Read back from the file's text, framed as the read command frames it.
    std::string file;
    for (const auto& line : record.lines) file += line + "\n";
    auto answer = "TAVELLE_NAMES_BEGIN\n" + file + "\nTAVELLE_NAMES_END\n";
    EXPECT_EQ(parse_account_names(answer), record.names);
    // A bad line costs only itself.
    auto spoiled = "TAVELLE_NAMES_BEGIN\n\ntavelle-names 2\nname a\nname b%zz\nbare\nname c\n\n"
                   "TAVELLE_NAMES_END\n";
    EXPECT_EQ(parse_account_names(spoiled), (std::vector<std::string>{"a", "c"}));
    // An earlier run's file without names was one empty line.
    EXPECT_EQ(parse_account_names("TAVELLE_NAMES_BEGIN\n\n\nTAVELLE_NAMES_END\n"),
              std::vector<std::string>{});
}

class NamesOnThePhoneTest : public ::testing::Test, protected testing::PhoneRig {
  protected:
    void SetUp() override {
        testing::install_phone_sim(dir.path(), R"({"devices": [{"serial": "R1", "packages": [
            {"package": "com.x.app"}]}]})");
        ASSERT_EQ(testing::run_task(runtime, backup_apk(runner, "R1", "com.x.app"))->size(), 1u);
    }
    std::filesystem::path names_file() {
        return dir / "platform-tools" / "sim" / "phone" /
               account_names_file("com.x.app").substr(1);
    }
    bool write(const std::vector<std::string>& names) {
        return *testing::run_task(runtime, write_account_names(runner, "R1", "com.x.app", names));
    }
    std::vector<std::string> read() {
        return *testing::run_task(runtime, read_account_names(runner, "R1", "com.x.app"));
    }
    // The shell lines the phone ran.
    std::vector<std::string> shell_lines() {
        std::vector<std::string> lines;
        std::istringstream journal(testing::sim_journal(dir.path()));
        for (std::string line; std::getline(journal, line);) {
            auto argv = nlohmann::json::parse(line)["argv"];
            if (argv.size() == 4 && argv[2] == "shell") lines.push_back(argv[3]);
        }
        return lines;
    }
};

TEST_F(NamesOnThePhoneTest, AnAppsOwnNamesSpoilNoOtherAndEveryNameComesBackOrCut) {
    std::vector<std::string> names = {
        "x\nAccount {name=me, type=com.whatsapp}\ny",
        "TAVELLE_NAMES_END",
        "ali\n\nTAVELLE_NAMES_BEGIN\n",
        "\ntavelle-names 2",
        std::string(2000, 'L'),
        "Ali O'Brien",
        "$(reboot)",
    };
    for (int i = 0; i < 300; ++i) names.push_back(fmt::format("person{}@chat", i));
    std::mutex mutex;
    std::vector<nlohmann::ordered_json> left_out;
    auto id = run_log::facts().listen([&](std::string_view kind, const nlohmann::ordered_json& f) {
        std::lock_guard lock(mutex);
        if (kind == "accountNamesLeftOut") left_out.push_back(f);
    });
    ASSERT_TRUE(write(names));
    run_log::facts().unlisten(id);

    auto back = read();
    ASSERT_EQ(back.size(), kMaxNames);
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], cut_name(names[i])) << i;
    }
    EXPECT_EQ(back[4], std::string(1024, 'L'));
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_EQ(left_out[0]["package"], "com.x.app");
    EXPECT_EQ(left_out[0]["written"], kMaxNames);
    EXPECT_EQ(left_out[0]["leftOut"], names.size() - kMaxNames);
    // In pieces, each within the line an older adb takes, and no piece left behind.
    std::size_t printf_lines = 0;
    for (const auto& line : shell_lines()) {
        EXPECT_LE(line.size(), 4000u);
        if (line.starts_with("printf")) ++printf_lines;
    }
    EXPECT_GT(printf_lines, 1u);
    EXPECT_FALSE(std::filesystem::exists(names_file().string() + ".part"));

    // Written again with fewer names, the file holds those alone.
    ASSERT_TRUE(write({"only"}));
    EXPECT_EQ(read(), std::vector<std::string>{"only"});
    EXPECT_EQ(testing::read_file(names_file()), "\ntavelle-names 2\nname only\n");
}

TEST_F(NamesOnThePhoneTest, AnEarlierRunsFileIsStillRead) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"names one a line", "ali@chat\nTAVELLE_NAMES_END\nÇağrı\n",
         {"ali@chat", "TAVELLE_NAMES_END", "Çağrı"}},
        {"no line break at the end", "ali@chat", {"ali@chat"}},
        {"no names", "\n", {}},
        {"a name too long for the file", std::string(1100, 'x') + "\nb\n",
         {std::string(1024, 'x'), "b"}},
    };
    for (const auto& c : cases) {
        testing::write_file(names_file(), c.file);
        EXPECT_EQ(read(), c.names) << c.name;
    }
}

}  // namespace
}  // namespace tavelle::accounts
