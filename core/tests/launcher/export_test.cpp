// The launcher's exports read strictly, and the app list's order.
#include "launcher/export.hpp"

#include <gtest/gtest.h>

namespace tavelle::launcher {
namespace {

// Reduces a list to its package ids in list order, so a single comparison checks both which
// entries survived and how they are ordered.
std::vector<std::string> packages(const std::vector<AppEntry>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.pkg);
    return out;
}

TEST(AppExport, ReadsEntriesInFileOrder) {
    auto apps = parse_app_export(R"(
      [{"package":"com.whatsapp","label":"WhatsApp","icon":"iVBORw0KGgo="},
       {"package":"com.android.chrome","label":null,"icon":null,"extra":{"a":[1,2,{"b":null}]}},
       {"package":"org.empty","label":"","icon":""},
       {"package":"org.nolabel"},
       {"package":"","label":"dropped"},
       {"label":"x","package":"org.wrapped","icon":"iVBO\nRw0K\r\n Ggo="}]
    )");
    ASSERT_TRUE(apps);
    // Six entries go in and five come out: the one whose package is an empty string is dropped by
    // itself. A missing or null package is treated differently and makes the whole text
    // unreadable, as the next test shows.
    ASSERT_EQ(packages(*apps), (std::vector<std::string>{"com.whatsapp", "com.android.chrome",
                                                         "org.empty", "org.nolabel",
                                                         "org.wrapped"}));
    EXPECT_EQ((*apps)[0].name, "WhatsApp");
    EXPECT_EQ((*apps)[0].icon, "data:image/png;base64,iVBORw0KGgo=");
    // A null, empty or missing label falls back to the package id, so the name has text in each of
    // these cases.
    EXPECT_EQ((*apps)[1].name, "com.android.chrome");
    EXPECT_FALSE((*apps)[1].icon);
    EXPECT_EQ((*apps)[2].name, "org.empty");
    // An empty icon string counts as no icon, just like null. Otherwise the entry would carry a
    // data URI with nothing after the comma.
    EXPECT_FALSE((*apps)[2].icon);
    EXPECT_EQ((*apps)[3].name, "org.nolabel");
    // A launcher may wrap the Base64; the URI never carries the breaks.
    EXPECT_EQ((*apps)[4].icon, "data:image/png;base64,iVBORw0KGgo=");
}

TEST(AppExport, UnreadableTextsGiveNothing) {
    // One bad entry rejects the whole export instead of being skipped. Duplicate keys count even
    // inside the otherwise ignored "x", and text after the closing bracket is refused even when it
    // is valid JSON such as []. The \xff case is a byte that can't occur in UTF-8.
    const char* cases[] = {
        "",
        "   ",
        "{}",
        R"({"package":"com.a"})",
        R"([{"package":"com.a"}] trailing)",
        R"([{"package":"com.a"}][])",
        R"([{"package":"com.a"})",
        R"([{"package":"com.a","package":"com.b"}])",
        R"([{"package":"com.a","x":{"k":1,"k":2}}])",
        R"([{"label":"no package"}])",
        R"([{"package":null}])",
        R"([{"package":7}])",
        R"([{"package":"com.a","label":5}])",
        R"([{"package":"com.a","icon":["x"]}])",
        R"([{"package":"com.a","label":{"x":1}}])",
        R"(["com.a"])",
        R"([[{"package":"com.a"}]])",
        R"([null])",
        "[{\"package\":\"com.\xff\"}]",
        "\"text\"",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_app_export(text)) << text;
    }
    // An empty array is a readable export with no apps, so the result holds an empty list. That
    // must stay distinct from the missing result the texts above give.
    EXPECT_TRUE(parse_app_export("[]"));
    EXPECT_TRUE(parse_app_export(" \n[ ]\r\n"));
}

TEST(AppExport, KeysRepeatOnlyAcrossObjectsNeverWithinOne) {
    // Siblings and nested objects have keys of their own.
    EXPECT_TRUE(parse_app_export(R"([{"package":"com.a","x":{"package":1,"x":{"x":2}}},)"
                                 R"({"package":"com.b","x":3}])"));
    // A wide object: its last key repeats its first.
    std::string wide = R"([{"package":"com.wide")";
    // The object ends up with 100,001 keys, and the clash is between k0 near the start and k0 at
    // the very end. Comparing each key with all the earlier ones would take about five billion
    // comparisons here, so the duplicate check has to scale better than that.
    for (int k = 0; k < 100000; ++k) wide += ",\"k" + std::to_string(k) + "\":0";
    EXPECT_TRUE(parse_app_export(wide + "}]"));
    EXPECT_FALSE(parse_app_export(wide + ",\"k0\":1}]"));
}

TEST(AppExport, DeepNestingInAnIgnoredKeyIsRead) {
    // A parser that recursed once per level would need 100,000 nested calls for this value and
    // could run out of stack. Ignoring the key doesn't avoid that, since its value still has to be
    // read to find where it ends.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    auto apps = parse_app_export(R"([{"package":"com.a","deep":)" + deep + "}]");
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->size(), 1u);
}

TEST(AppList, LeavesOutTheLauncherSystemUiAndStore) {
    // Packages are matched with exact case: "com.android.vending" is removed, while
    // "Com.Android.Vending" stays as a different package.
    auto apps = *parse_app_export(
        R"([{"package":"com.quendar.launcher"},{"package":"com.android.systemui"},
            {"package":"com.android.vending"},{"package":"Com.Android.Vending"}])");
    finish_app_list(apps);
    EXPECT_EQ(packages(apps), std::vector<std::string>{"Com.Android.Vending"});

    auto only_hidden = *parse_app_export(
        R"([{"package":"com.quendar.launcher"},{"package":"com.android.vending"}])");
    finish_app_list(only_hidden);
    EXPECT_TRUE(only_hidden.empty());
}

TEST(AppList, SortsByLowerCasedNameByteWiseAndStably) {
    // Apple, apple and APPLE all compare as "apple", so p3, p4 and p5 must keep their file order,
    // which an unstable sort wouldn't promise. "Ilık" has to lower-case to a plain "i": the
    // Turkish dotless ı starts with byte 0xC4 and would put p7 last, after "çay".
    auto apps = *parse_app_export(R"([
        {"package":"p1","label":"Çay"},
        {"package":"p2","label":"zebra"},
        {"package":"p3","label":"Apple"},
        {"package":"p4","label":"apple"},
        {"package":"p5","label":"APPLE"},
        {"package":"p6","label":"İz"},
        {"package":"p7","label":"Ilık"},
        {"package":"p8","label":"banana"}])");
    finish_app_list(apps);
    // "Çay" lower-cases to "çay", whose first byte 0xC3 follows every ASCII letter; "İz" maps to
    // "i" + U+0307 + "z" under the full mapping, and U+0307's first byte 0xCC follows "ilık"'s "l".
    EXPECT_EQ(packages(apps),
              (std::vector<std::string>{"p3", "p4", "p5", "p8", "p7", "p6", "p2", "p1"}));
}

TEST(ConfigExport, ReadsTheAllowedPackages) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> expected;
    };
    // An object without allowedPackages reads as an empty list, but a key with the wrong type, a
    // repeated key or trailing text gives no result. The shell's "No such file" message is among
    // the cases because it can arrive in place of the file's content.
    const Case cases[] = {
        {R"({"allowedPackages": ["com.a"], "version": 3})", std::vector<std::string>{"com.a"}},
        {R"({"allowedPackages": ["com.b", "com.a"]})", std::vector<std::string>{"com.b", "com.a"}},
        {"{}", std::vector<std::string>{}},
        {R"({"allowedPackages": []})", std::vector<std::string>{}},
        {"garbage", std::nullopt},
        {"cat: /sdcard/Android/data/com.quendar.launcher/files/exported_config.json: No such file "
         "or directory",
         std::nullopt},
        {R"({"allowedPackages": "com.a"})", std::nullopt},
        {R"({"allowedPackages": [1]})", std::nullopt},
        {R"({"allowedPackages": ["a"], "allowedPackages": ["b"]})", std::nullopt},
        {R"(["com.a"])", std::nullopt},
        {R"({"allowedPackages": ["com.a"]} {})", std::nullopt},
    };
    // Comparing whole optionals keeps "no result" and "an empty list" apart; checking only the
    // size or the elements would blur them.
    for (const auto& c : cases) EXPECT_EQ(parse_config_export(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tavelle::launcher
