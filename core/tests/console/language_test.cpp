// The console's language: chosen from the environment, its own sentences in both languages, the
// core's texts rendered in English from the page's own dictionary, and the words of a setup and
// its summary in each language.
#include "console/language.hpp"

#include <gtest/gtest.h>

#include <fmt/args.h>
#include <fmt/format.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "console/console_texts.hpp"
#include "console/page_texts.hpp"
#include "console/phone_run.hpp"
#include "console/setup_display.hpp"
#include "lib/core_texts.hpp"
#include "support/test_support.hpp"

namespace tavelle::console {
namespace {

using nlohmann::json;

TEST(ConsoleLanguage, IsChosenAsTheCLibrarysMessagesAre) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        Language language;
    };
    const Case cases[] = {
        {{}, Language::English},
        {{{"LANG", "tr_TR.UTF-8"}}, Language::Turkish},
        {{{"LANG", "tr"}}, Language::Turkish},
        {{{"LANG", "en_US.UTF-8"}}, Language::English},
        {{{"LANG", "de_DE.UTF-8"}}, Language::English},
        {{{"LANG", "tr_TR.UTF-8"}, {"LC_ALL", "C"}}, Language::English},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "tr_TR.UTF-8"}}, Language::Turkish},
        {{{"LANG", "tr_TR.UTF-8"}, {"LC_ALL", ""}}, Language::Turkish},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "tr:en"}}, Language::Turkish},
        {{{"LANG", "tr_TR.UTF-8"}, {"LANGUAGE", "en_US:en"}}, Language::English},
        // GNU's list counts only where a locale is chosen.
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "tr"}}, Language::English},
        {{{"LANG", "trx_YY"}}, Language::English},
        {{{"LANG", "TR_tr"}}, Language::Turkish},
    };
    for (const auto& c : cases) {
        auto env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(language_from(env), c.language) << ::testing::PrintToString(c.env);
    }
}

TEST(ConsoleLanguage, EverySentenceHasBothRenderingsWithTheSameParts) {
    std::set<std::string_view> names;
    for (const auto* said : kAllSaid) {
        EXPECT_TRUE(names.insert(said->name).second) << said->name;
        EXPECT_FALSE(said->tr.empty()) << said->name;
        EXPECT_FALSE(said->en.empty()) << said->name;
        auto holes = [](std::string_view text) {
            std::size_t n = 0;
            for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
            return n;
        };
        EXPECT_EQ(holes(said->tr), holes(said->en)) << said->name;
        // Each fills with as many parts as it has.
        std::vector<std::string> parts(holes(said->tr), "x");
        fmt::dynamic_format_arg_store<fmt::format_context> args;
        for (const auto& part : parts) args.push_back(part);
        EXPECT_NO_THROW((void)fmt::vformat(said->tr, args)) << said->name;
        EXPECT_NO_THROW((void)fmt::vformat(said->en, args)) << said->name;
    }
}

// The page's finish screen and the console's setup say what will be cleared in one wording: the
// page's Turkish fallbacks (finish.js) and English dictionary (i18n.js) are the console's.
TEST(ConsoleLanguage, WhatWillBeClearedIsSaidAsThePageSaysIt) {
    const auto finish = testing::read_file(std::filesystem::path(TAVELLE_SOURCE_DIR) / "src/js/screens/finish.js");
    const auto i18n = testing::read_file(std::filesystem::path(TAVELLE_SOURCE_DIR) / "src/i18n.js");
    auto page_form = [](std::string_view text) {
        return std::regex_replace(std::string(text), std::regex("\\{\\}"), "{name}");
    };
    const std::pair<const char*, const Said*> keys[] = {{"finish.clear.title", &kClearTitle},
                                                        {"finish.clear.chats", &kClearChats},
                                                        {"finish.clear.app", &kClearApp},
                                                        {"finish.clear.unknown", &kClearUnknown}};
    for (const auto& [key, said] : keys) {
        auto js = [](std::string text) {
            return std::regex_replace(text, std::regex("'"), "\\'");
        };
        EXPECT_NE(finish.find(fmt::format("'{}', '{}'", key, js(page_form(said->tr)))), std::string::npos)
            << key << ": " << said->tr;
        EXPECT_NE(i18n.find(fmt::format("'{}': '{}'", key, js(page_form(said->en)))), std::string::npos)
            << key << ": " << said->en;
    }
}

TEST(ConsoleLanguage, TheCoreTextsAreRenderedAsThePageRendersThem) {
    const auto& english = [] {
        static const CoreRenderer renderer(read_page_renderings(
            testing::read_file(std::filesystem::path(TAVELLE_SOURCE_DIR) / "src/i18n.js"), "en"));
        return std::cref(renderer);
    }().get();
    // Every Turkish core text has its rendering, read the console's way.
    for (const auto& text : texts::kAll) {
        if (text.language != texts::Language::Turkish) continue;
        EXPECT_NE(english.render(text.text), text.text) << text.name;
    }
    struct Case {
        std::string turkish;
        std::string english;
    };
    const Case cases[] = {
        {"İşlem iptal edildi.", "The operation was cancelled."},
        {"Kablosuz mod açılamadı: adb: device offline", "Wireless mode could not be turned on: adb: device offline"},
        // A variable part that is itself a core text is rendered too.
        {"Beklenmeyen hata: İşlem iptal edildi.", "Unexpected error: The operation was cancelled."},
        {"Komut zaman aşımı (30s)", "The command timed out (30s)"},
        // What is no core text (adb's words, a phone's) stays as it came.
        {"error: device 'R1' not found", "error: device 'R1' not found"},
        {"", ""},
        {"Kablosuz mod açılamadı", "Kablosuz mod açılamadı"},
    };
    for (const auto& c : cases) EXPECT_EQ(english.render(c.turkish), c.english) << c.turkish;
    // The copy built into the program is the page's.
    EXPECT_EQ(core_text(Language::English, "İşlem iptal edildi."), "The operation was cancelled.");
    EXPECT_EQ(core_text(Language::Turkish, "İşlem iptal edildi."), "İşlem iptal edildi.");
}

TEST(ConsoleLanguage, ThePagesDictionaryIsReadLineByLineAndAnOddLineIsSkipped) {
    struct Case {
        std::string name;
        std::string script;
        std::size_t entries;
        std::size_t skipped;
    };
    const std::string head = "  var coreTexts = {\n    en: {\n";
    const std::string tail = "    },\n    tr: {\n      'x': 'y',\n    },\n  };\n";
    const Case cases[] = {
        {"one entry", head + "      'Bir.': 'One.',\n" + tail, 1, 0},
        {"escapes", head + "      'A\\'b \\\\ \\n': 'C\\'d',\n" + tail, 1, 0},
        {"doubled", head + "      'Bir.': 'One.',\n      'Bir.': 'Uno.',\n" + tail, 2, 0},
        {"cut entry", head + "      'Bir.': 'On\n" + tail, 0, 1},
        {"cut file", head + "      'Bir.': 'One.',\n      'İki", 1, 1},
        {"no colon", head + "      'Bir.' 'One.',\n" + tail, 0, 1},
        {"trailing junk", head + "      'Bir.': 'One.', x\n" + tail, 0, 1},
        {"unknown escape", head + "      'B\\x41': 'One.',\n" + tail, 0, 1},
        {"empty source", head + "      '': 'One.',\n" + tail, 0, 1},
        {"control bytes", head + "      'B\x1b[2J': '\x07',\n" + tail, 1, 0},
        {"no block", "var other = {};", 0, 0},
        {"no English", "  var coreTexts = {\n    tr: {\n      'a': 'b',\n    },\n  };\n", 0, 0},
        {"huge line", head + "      '" + std::string(100000, 'a') + "': 'b',\n" + tail, 0, 1},
    };
    for (const auto& c : cases) {
        auto read = read_page_renderings(c.script, "en");
        EXPECT_EQ(read.entries.size(), c.entries) << c.name;
        EXPECT_EQ(read.skipped, c.skipped) << c.name;
        CoreRenderer renderer(read);  // whatever was read, it renders without fault
        EXPECT_EQ(renderer.render("nothing of it"), "nothing of it") << c.name;
    }
    auto escaped = read_page_renderings(head + "      'A\\'b \\\\ \\n': 'C\\'d',\n" + tail, "en");
    ASSERT_EQ(escaped.entries.size(), 1u);
    EXPECT_EQ(escaped.entries[0].first, "A'b \\ \n");
    EXPECT_EQ(escaped.entries[0].second, "C'd");
}

// One phone's run told in each language: its steps, what it asks and how it ended, the core's
// words in the same language, and a phone lost for a minute summarised as lost.
TEST(ConsoleLanguage, ASetupSpeaksTheConsolesLanguage) {
    struct Case {
        Language language;
        std::string blocked;   // the notice of a blocked phone check
        std::string lost;      // its summary line once the connection is lost
        std::string cancelled; // a run left mid-way
    };
    const Case cases[] = {
        {Language::English,
         "R1: Another app (\"com.x\") already manages this phone. Remove the management from inside "
         "that app, or reset the phone to factory settings. The setup goes on by itself once this is done.",
         "R1: lost - the connection to the phone did not come back within a minute",
         "R2: cancelled mid-way (starting)"},
        {Language::Turkish,
         "R1: Bu telefonu zaten başka bir uygulama (\"com.x\") yönetiyor. Yönetimi o uygulamanın "
         "içinden kaldır ya da telefonu fabrika ayarlarına sıfırla. Bu yapılınca kurulum kendiliğinden sürer.",
         "R1: bağlantı koptu - telefonla bağlantı bir dakika içinde geri gelmedi",
         "R2: yarıda iptal edildi (başlıyor)"},
    };
    for (const auto& c : cases) {
        std::vector<PhoneRun> runs;
        runs.emplace_back("R1", "SM-A505F", true, c.language);
        runs.emplace_back("R2", "SM-A505F", true, c.language);
        auto& run = runs[0];
        run.handle(R"({"id":1,"ok":true,"result":null})");
        run.handle(json{{"event", "phone-check"},
                        {"payload",
                         {{"phase", "blocked"},
                          {"blockers",
                           {{{"code", "otherOwner"},
                             {"message", fmt::format(fmt::runtime(texts::kCheckOtherOwner), "com.x")}}}},
                          {"warnings", json::array()}}}}
                       .dump());
        EXPECT_EQ(run.take_notice(), c.blocked);
        run.handle(json{{"event", "connection-status"},
                        {"payload", {{"phase", "lost"}, {"message", std::string(texts::kConnectionLost)}}}}
                       .dump());
        EXPECT_EQ(run.outcome(), PhoneRun::Outcome::Lost);
        std::ostringstream summary;
        show_summary(summary, runs, true, c.language, 300);
        EXPECT_NE(summary.str().find(c.lost), std::string::npos) << summary.str();
        EXPECT_NE(summary.str().find(c.cancelled), std::string::npos) << summary.str();
    }
}

}  // namespace
}  // namespace tavelle::console
