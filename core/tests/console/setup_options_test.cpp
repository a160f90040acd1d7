// `tavelle-cli setup`'s words and its options file: what each names, and what each refusal says.
#include "console/setup_options.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tavelle::console {
namespace {

using nlohmann::json;

TEST(SetupArgs, NamesPhonesAndOptionsOrSaysWhatIsMissing) {
    struct Case {
        std::vector<std::string> words;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"--phone", "R1", "--phone", "R2", "--phone", "R1", "--options", "o.json"}, ""},
        {{"--all", "--options", "o.json", "--no-wait"}, ""},
        {{"--options", "o.json"}, "no phone named"},
        {{"--all", "--phone", "R1", "--options", "o.json"}, "not both"},
        {{"--all"}, "--options FILE is missing"},
        {{"--all", "--options"}, "--options needs a value"},
        {{"--phone", "", "--options", "o.json"}, "--phone needs a value"},
        {{"--all", "--options", "o.json", "--fast"}, "unknown argument: --fast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
        auto args = parse_setup_args(c.words);
        if (c.error.empty()) {
            ASSERT_TRUE(args) << args.error();
        } else {
            ASSERT_FALSE(args);
            EXPECT_NE(args.error().find(c.error), std::string::npos) << args.error();
        }
    }
    auto args = parse_setup_args({"--phone", "R1", "--phone", "R2", "--phone", "R1", "--options", "o"});
    EXPECT_EQ(args->phones, (std::vector<std::string>{"R1", "R2"}));
}

TEST(SetupOptions, EveryFieldMustBeThereWithItsType) {
    const json good = {{"selectedPackages", {"com.a"}}, {"customerName", "Ayşe"},
                       {"serverDeviceNumber", "42"},     {"keepRecents", false},
                       {"releaseNoticeDays", 3},         {"autoReleaseDays", 7},
                       {"uiMode", "simple"}};
    EXPECT_TRUE(parse_setup_options(good.dump()));
    struct Case {
        std::string text;
        std::string error;
    };
    auto without = [&](const char* key) {
        auto j = good;
        j.erase(key);
        return j.dump();
    };
    auto with = [&](const char* key, json value) {
        auto j = good;
        j[key] = std::move(value);
        return j.dump();
    };
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"selectedPackages\": [", "not valid JSON"},
        {"[1, 2]", "must be a JSON object"},
        {R"({"customerName": "a", "customerName": "b"})", "not valid JSON"},
        {without("uiMode"), "`uiMode` is missing"},
        {without("selectedPackages"), "`selectedPackages` is missing"},
        {with("keepRecents", "no"), "`keepRecents` must be true or false"},
        {with("releaseNoticeDays", 2.5), "`releaseNoticeDays` must be a whole number"},
        {with("selectedPackages", json::array({"com.a", 7})), "list of package names"},
        {with("deviceId", "R1"), "`deviceId` does not belong here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto options = parse_setup_options(c.text);
        ASSERT_FALSE(options);
        EXPECT_NE(options.error().find(c.error), std::string::npos) << options.error();
    }
}

}  // namespace
}  // namespace tavelle::console
