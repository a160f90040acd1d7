// Every text the core can send has a rendering in the page's other language: the Turkish ones in
// the English dictionary of src/i18n.js, the window's English ones in the Turkish one.

#include "lib/core_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.hpp"

namespace tavelle {
namespace {

// A text as a single-quoted JavaScript string literal, the way i18n.js writes its keys.
std::string js_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The part of i18n.js's `coreTexts` that holds the renderings in `lang`.
std::string dictionary(const std::string& page, std::string_view lang) {
    auto start = page.find("var coreTexts = {");
    if (start == std::string::npos) return {};
    auto end = page.find("\n  };", start);
    std::string all = page.substr(start, end - start);
    auto open = all.find("\n    " + std::string(lang) + ": {");
    if (open == std::string::npos) return {};
    auto close = all.find("\n    },", open);
    return all.substr(open, close - open);
}

TEST(CoreTexts, EveryTextHasARenderingInThePage) {
    auto page = testing::read_file(std::filesystem::path(TAVELLE_SOURCE_DIR) / "src/i18n.js");
    const auto english = dictionary(page, "en");
    const auto turkish = dictionary(page, "tr");
    ASSERT_FALSE(english.empty());
    ASSERT_FALSE(turkish.empty());
    for (const auto& text : texts::kAll) {
        const auto& rendering = text.language == texts::Language::Turkish ? english : turkish;
        EXPECT_NE(rendering.find("\n      " + js_literal(text.text) + ": "), std::string::npos)
            << text.name << " has no rendering in src/i18n.js: " << text.text;
    }
}

TEST(CoreTexts, NamesAndTextsAreListedOnce) {
    std::set<std::string_view> names;
    std::set<std::string_view> seen;
    for (const auto& text : texts::kAll) {
        EXPECT_TRUE(names.insert(text.name).second) << text.name;
        EXPECT_TRUE(seen.insert(text.text).second) << text.text;
    }
}

}  // namespace
}  // namespace tavelle
