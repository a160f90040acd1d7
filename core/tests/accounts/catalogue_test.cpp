// The known-app catalogue and its two look-ups, as tables.

#include "accounts/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavelle::accounts {
namespace {

// Checks the app catalogue row for row and through its two look-ups. The first tests hold the name
// table and the type table against each other and against a short list of expected rows. The later
// ones feed account types to owner_package_for_account and display_name_for_account, with and
// without an authenticator. The owner look-up falls back from authenticator to table to pattern,
// while the display look-up shows the bare type when the phone names no authenticator.
TEST(Catalogue, TablesHaveTheirSixtyEightRowsAndTheSameOwners) {
    EXPECT_EQ(known_app_names().size(), 68U);
    EXPECT_EQ(account_type_owners().size(), 68U);
    std::set<std::string_view> owners;
    for (const auto& [type, owner] : account_type_owners())
        owners.insert(owner);
    std::set<std::string_view> known;
    for (const auto& [package, name] : known_app_names())
        known.insert(package);
    // With 68 rows on each side, equal sets also mean that no package owns two types, so a new app
    // needs a row in both tables.
    EXPECT_EQ(owners, known);
}

TEST(Catalogue, FourTypesDifferFromTheirPackage) {
    std::map<std::string_view, std::string_view> differing;
    for (const auto& [type, owner] : account_type_owners()) {
        // Rows whose type is its own package, such as com.whatsapp, are left out, so a new
        // exception must be added to the expected list below.
        if (type != owner) differing.emplace(type, owner);
    }
    std::map<std::string_view, std::string_view> expected = {
        {"instagram.com", "com.instagram.android"},
        {"com.facebook.auth.login", "com.facebook.katana"},
        {"threads.net", "com.instagram.barcelona"},
        {"com.reddit.account", "com.reddit.frontpage"},
    };
    EXPECT_EQ(differing, expected);
}

TEST(Catalogue, SomeDisplayNames) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"com.twitter.android", "X (Twitter)"}, {"com.Slack", "Slack"},
        {"com.booking", "Booking.com"},         {"com.turkcell.bip", "BiP"},
        {"com.abtnprojects.ambatana", "Letgo"}, {"notion.id", "Notion"},
    };
    for (const auto& [package, name] : rows) {
        // A missing key must stop the test here, because at() on the next line would throw.
        ASSERT_TRUE(known_app_names().contains(package)) << package;
        EXPECT_EQ(known_app_names().at(package), name);
    }
}

TEST(Catalogue, OwnerPackageForAccount) {
    struct Case {
        const char* type;
        // Maps an account type to the package that registered for it. An entry here wins over the
        // table, as the com.whatsapp.w4b row shows.
        AuthenticatorMap authenticators;
        std::optional<std::string> owner;
    };
    const Case cases[] = {
        {"com.facebook.auth.login", {}, "com.facebook.katana"},
        {"instagram.com", {}, "com.instagram.android"},
        {"threads.net", {}, "com.instagram.barcelona"},
        {"com.whatsapp", {{"com.whatsapp", "com.whatsapp.w4b"}}, "com.whatsapp.w4b"},
        {"com.whatsapp", {}, "com.whatsapp"},
        // Outside the tables a type of three or more segments stands for its own package.
        {"com.example.notes", {}, "com.example.notes"},
        {"Com.Example.Notes", {}, "Com.Example.Notes"},
        {"com.example.notes2.x9", {}, "com.example.notes2.x9"},
        {"com.google", {}, std::nullopt},
        {"com.example_app.notes", {}, std::nullopt},
        {"com.example-app.notes", {}, std::nullopt},
        {"com.9example.notes", {}, std::nullopt},
        {"com..notes", {}, std::nullopt},
        {"", {}, std::nullopt},
        // The tables are case-sensitive; the lower-case form still passes the pattern.
        {"com.slack", {}, std::nullopt},
        {"com.Slack", {}, "com.Slack"},
        // An authenticator makes even a two-segment type resolvable.
        {"com.google", {{"com.google", "com.google.android.gms"}}, "com.google.android.gms"},
    };
    for (const auto& c : cases) {
        // The type is printed on failure, but com.whatsapp and com.google each appear twice, so
        // compare the owner too.
        EXPECT_EQ(owner_package_for_account(c.type, c.authenticators), c.owner) << c.type;
    }
    EXPECT_FALSE(known_app_names().contains("com.slack"));
    EXPECT_FALSE(account_type_owners().contains("com.slack"));
}

// The authenticator's package is looked up in the name table: com.facebook.katana gives Facebook,
// while the unlisted com.example.other is shown as it is. The type's table owner is not used in
// its place, so Facebook's type without an authenticator stays com.facebook.auth.login.
TEST(Catalogue, DisplayNameUsesOnlyThePhonesAuthenticator) {
    struct Case {
        const char* type;
        std::optional<std::string> authenticator;
        const char* shown;
    };
    const Case cases[] = {
        {"com.whatsapp", "com.whatsapp", "WhatsApp"},
        {"com.whatsapp", "com.example.other", "com.example.other"},
        {"com.whatsapp", std::nullopt, "com.whatsapp"},
        {"com.facebook.auth.login", std::nullopt, "com.facebook.auth.login"},
        {"com.facebook.auth.login", "com.facebook.katana", "Facebook"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name_for_account(c.type, c.authenticator), c.shown) << c.type;
    }
}

}  // namespace
}  // namespace tavelle::accounts
