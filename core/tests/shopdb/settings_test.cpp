// config.json's shop database: a connection string with a password is refused before anything
// is tried, and so is one libpq cannot read; this computer's name is kept printable and short.

#include "shopdb/settings.hpp"

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "lib/core_texts.hpp"

namespace tavelle::shopdb {
namespace {

TEST(ShopSettings, APasswordOrAnUnreadableStringIsRefusedAndNothingIsUsed) {
    struct Case {
        const char* what;
        const char* database;
        std::string_view refusal;  // empty: used
    };
    const Case cases[] = {
        {"URI without password", "postgresql://tavelle@shop-server/tavelle", ""},
        {"service entry", "service=tavelle", ""},
        {"key words", "host=/run/postgresql dbname=tavelle user=tavelle", ""},
        {"URI with password", "postgresql://tavelle:secret@shop-server/tavelle", texts::kShopDbPassword},
        {"key word password", "host=shop dbname=tavelle password=secret", texts::kShopDbPassword},
        {"password in the URI's query", "postgresql://shop/tavelle?password=secret",
         texts::kShopDbPassword},
        {"quoted password", "host=shop password='a b'", texts::kShopDbPassword},
        {"unreadable words", "host=shop dbname", texts::kShopDbMalformed},
        {"unknown key word", "hots=shop", texts::kShopDbMalformed},
        {"URI cut", "postgresql://[::1", texts::kShopDbMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        config.database = c.database;
        config.computer_name = "Masa 2";
        auto check = check_settings(config);
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.settings.has_value(), c.refusal.empty());
        if (check.settings) {
            EXPECT_EQ(check.settings->conninfo, c.database);
            EXPECT_EQ(check.settings->computer, "Masa 2");
        }
    }
}

TEST(ShopSettings, NoDatabaseMeansNothingToUseAndNothingToSay) {
    auto check = check_settings(Config{});
    EXPECT_FALSE(check.settings);
    EXPECT_TRUE(check.refusal.empty());
}

TEST(ShopSettings, ConfigReadsTheDatabaseAndTheComputersNameAsTextsOnly) {
    auto config = parse_config(R"({"database": "service=tavelle", "computerName": "Kasa"})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->database, "service=tavelle");
    EXPECT_EQ(config->computer_name, "Kasa");
    config = parse_config(R"({"database": 5, "computerName": ["x"]})");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->database.empty());
    EXPECT_TRUE(config->computer_name.empty());
    config = parse_config(R"({"database": ")" + std::string(5000, 'a') + R"("})");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->database.empty());
}

TEST(ShopSettings, TheComputersNameIsPrintableShortAndNeverEmpty) {
    EXPECT_EQ(computer_name("Masa\n2\x1b[31m"), "Masa2[31m");
    EXPECT_EQ(computer_name(std::string(100, 'x')).size(), 64u);
    // Cut at a character's start: 63 x and a two-byte letter are 65 bytes.
    EXPECT_EQ(computer_name(std::string(63, 'x') + "ş"), std::string(63, 'x'));
    EXPECT_EQ(computer_name(""), computer_name(host_name()));
    EXPECT_FALSE(computer_name("").empty());
    EXPECT_EQ(computer_name("\n\t"), "computer");
}

}  // namespace
}  // namespace tavelle::shopdb
