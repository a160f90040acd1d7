// Reading the account dump and package lists, classifying accounts and the screen's rows.

#include "accounts/scan_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tavelle::accounts {
namespace {

// As Android 11 prints it (shortened).
constexpr std::string_view kDump =
    "User UserInfo{0:Owner:c13}:\n"
    "  Accounts: 3\n"
    "    Account {name=ali.veli@gmail.com, type=com.google}\n"
    "    Account {name=+905551112233, type=com.whatsapp}\n"
    "    Account {name=ali_v, type=instagram.com}\n"
    "\n"
    "  AccountId, Action_type, timestamp, UID, TableName, Key\n"
    "  Accounts History\n"
    "\n"
    "  Active Sessions: 0\n"
    "\n"
    "  RegisteredServicesCache: 2 services\n"
    "    ServiceInfo: AuthenticatorDescription {type=com.google}, ComponentInfo{com.google.android"
    ".gms/com.google.android.gms.auth.authenticator.GoogleAccountAuthenticatorService}, uid 10087\n"
    "    ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com.whatsapp/com."
    "whatsapp.accountsync.AccountAuthenticatorService}, uid 10123\n"
    "\n"
    "  Account visibility:\n";

// Expects text with bare line feeds: a carriage return already in it is copied, so such a line
// would end with two.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(ParseAccounts, ReadsEveryAccountInOrderWithLineEndingsOfBothKinds) {
    // Only these three lines may give a record. The "Accounts: 3" header and the ServiceInfo
    // lines, which also hold "type=", must give none.
    const std::vector<AccountRecord> expected = {{"ali.veli@gmail.com", "com.google"},
                                                 {"+905551112233", "com.whatsapp"},
                                                 {"ali_v", "instagram.com"}};
    EXPECT_EQ(parse_accounts(kDump), expected);
    // The same expected list shows that the carriage return after each closing brace neither ends
    // up in the type nor makes the line unreadable.
    EXPECT_EQ(parse_accounts(crlf(kDump)), expected);
}

TEST(ParseAccounts, Cases) {
    struct Case {
        const char* name;
        std::string dump;
        std::vector<AccountRecord> expected;
    };
    // The third field of a record marks an unreadable line: the name then holds the line itself
    // and the type stays empty. The garbage case passes its length of 29 because its text starts
    // with a zero byte, at which a plain C string would end. It gives no record at all, since its
    // line does not begin with the account opening.
    const Case cases[] = {
        {"empty", "", {}},
        {"printed twice stays twice",
         "Account {name=a, type=t.x}\nAccount {name=a, type=t.x}\n",
         {{"a", "t.x"}, {"a", "t.x"}}},
        {"blank and apostrophe in a name",
         "Account {name=Ali O'Brien, type=com.whatsapp}",
         {{"Ali O'Brien", "com.whatsapp"}}},
        {"non-greedy: a comma in the name",
         "Account {name=a, b, type=com.x.y}",
         {{"a, b", "com.x.y"}}},
        {"everything up to the last type belongs to the name",
         "Account {name=a, type=x}Account {name=b, type=y}",
         {{"a, type=x}Account {name=b", "y"}}},
        {"Turkish letters",
         "Account {name=Çağrı Ünal, type=com.whatsapp}",
         {{"Çağrı Ünal", "com.whatsapp"}}},
        {"blanks around the line", " \t Account {name=a b, type=com.x} \t", {{"a b", "com.x"}}},
        {"not at the start of its line", "see Account {name=a, type=com.x}", {}},
        // Still accounts on the phone: the operator sees the line and removes them.
        {"cut off", "Account {name=a, type=com.x", {{"Account {name=a, type=com.x", "", true}}},
        {"empty name", "Account {name=, type=com.x}", {{"Account {name=, type=com.x}", "", true}}},
        {"no closing brace before the line ends",
         "Account {name=a, type=x\n}",
         {{"Account {name=a, type=x", "", true}}},
        {"garbage", std::string("\x00\xff\xfe{}Account {name=}}, type=}", 29), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_accounts(c.dump), c.expected) << c.name;
    }
}

// An app chooses its accounts' names and its authenticator's type: no choice of them may make an
// account look like another app's, or hide an account from the scan.
TEST(ParseAccounts, AnAppsOwnTextCannotPoseAsAnotherAppsAccount) {
    struct Case {
        const char* name;
        std::string dump;
        std::vector<AccountRecord> expected;
    };
    // The last ", type=" on the line decides. In the first case the name is "x,
    // type=com.whatsapp}" and the type com.evil.app; stopping at the first one would hand the
    // account to com.whatsapp. In the line break case the first half is kept as unreadable, and
    // the second half gives nothing because it does not open an account.
    const Case cases[] = {
        {"a name that ends like a WhatsApp account",
         "    Account {name=x, type=com.whatsapp}, type=com.evil.app}\n",
         {{"x, type=com.whatsapp}", "com.evil.app"}}},
        {"a name with a line break stays on the operator's list",
         "    Account {name=a\nb, type=com.whatsapp}\n",
         {{"Account {name=a", "", true}}},
        {"a type with a blank", "Account {name=a, type=com.x y}", {{"Account {name=a, type=com.x y}", "", true}}},
        {"a type with a comma", "Account {name=a, type=com.x,y}", {{"Account {name=a, type=com.x,y}", "", true}}},
        {"a type with a brace",
         "Account {name=a, type=com.x}}",
         {{"Account {name=a, type=com.x}}", "", true}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_accounts(c.dump), c.expected) << c.name;
    }
}

TEST(ParseAccounts, AnUnreadableAccountIsOnlyTheOperatorsAndShowsItsLine) {
    // Built by hand in the shape the parser gives a cut-off line: the text as name, no type, the
    // flag set.
    AccountRecord odd{"Account {name=a", "", true};
    AuthenticatorMap phone = {{"com.whatsapp", "com.whatsapp"}};
    EXPECT_TRUE(classify_account(odd, phone).operator_only);
    // The label is the bare line, without the two blanks and the bracketed app name that a
    // readable account gets.
    EXPECT_EQ(account_row(odd, phone), (AccountRow{"Account {name=a", "inProgress"}));
}

TEST(ParseAccounts, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split after \xff because a hex escape takes every hex digit that follows, and
    // "b" is one. The expected name below is split for the same reason.
    auto accounts = parse_accounts(
        "Account {name=a\xff"
        "b, type=com.x}");
    ASSERT_EQ(accounts.size(), 1U);
    // EF BF BD is U+FFFD in UTF-8, so the one invalid byte becomes one replacement character and
    // the letters around it stay.
    EXPECT_EQ(accounts[0].name,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(ParseAuthenticators, ReadsTypeToPackageAndTheLaterLineWins) {
    // The owner is the part of the component before the slash. It need not equal the type:
    // com.google belongs to com.google.android.gms.
    AuthenticatorMap expected = {{"com.google", "com.google.android.gms"},
                                 {"com.whatsapp", "com.whatsapp"}};
    EXPECT_EQ(parse_authenticators(kDump), expected);
    EXPECT_EQ(parse_authenticators(crlf(kDump)), expected);

    // The map holds one owner per type, so the second line replaces com.first.
    auto twice = parse_authenticators(
        "AuthenticatorDescription {type=com.x}, ComponentInfo{com.first/.A}\n"
        "AuthenticatorDescription {type=com.x}, ComponentInfo{com.second/.B}\n");
    EXPECT_EQ(twice, (AuthenticatorMap{{"com.x", "com.second"}}));
}

TEST(ParseAuthenticators, MalformedOrHostileLinesGiveNothing) {
    // Each line must leave the map empty, so a partly read entry fails as well. In the case with
    // two components, stopping at the first would make com.whatsapp the owner of type "t",
    // although the line ends with a component of com.evil. A trailing ", uid 10087" is accepted in
    // the sample dump, but further text after the uid is not.
    const char* dumps[] = {
        "",
        "AuthenticatorDescription {type=com.x}, ComponentInfo{com.x}",    // no slash
        "AuthenticatorDescription {type=com.x} ComponentInfo{com.x/.A}",  // no comma
        "AuthenticatorDescription {type=}, ComponentInfo{com.x/.A}",
        "AuthenticatorDescription {type=com.x}, ComponentInfo{/.A}",
        "AuthenticatorDescription {type=com.x}, ComponentInfo{com.x\n/.A}",
        "AuthenticatorDescription {type=com.x}, ComponentInfo{/com.x/com.x.A}",  // empty package
        "AuthenticatorDescription {type=com.x}, ComponentInfo{com.x}/.A",
        // A type that carries another app's component: the line is not read at all.
        "AuthenticatorDescription {type=t}, ComponentInfo{com.whatsapp/}, "
        "ComponentInfo{com.evil/.A}",
        "AuthenticatorDescription {type=a b}, ComponentInfo{com.x/.A}",
        // The owner must be a package name.
        "AuthenticatorDescription {type=com.x}, ComponentInfo{not-a-package/.A}",
        "AuthenticatorDescription {type=com.x}, ComponentInfo{x/.A}",
        "AuthenticatorDescription {type=com.x}, ComponentInfo{com.x/.A}, uid 10123, more",
        // Not at the start of its line.
        "junk AuthenticatorDescription {type=com.x}, ComponentInfo{com.x/.A}",
    };
    for (const char* dump : dumps) {
        EXPECT_TRUE(parse_authenticators(dump).empty()) << dump;
    }
}

TEST(ParseDump, AHugeGarbledDumpTakesLinearTime) {
    // Many openings that never close: a backtracking engine would be quadratic here.
    std::string dump;
    // The openings are 22 characters each and no line break separates them, so the parser meets a
    // single line of 4.4 million characters.
    for (int i = 0; i < 200000; ++i)
        dump += "Account {name=x, type=";
    dump += "\nAccount {name=last, type=com.x}\n";
    std::string auth;
    // Each repeat is a valid beginning up to the component, so a parser that starts over at every
    // opening would scan the rest of the text again and again.
    for (int i = 0; i < 200000; ++i)
        auth += "AuthenticatorDescription {type=x}, ComponentInfo{";
    auto accounts = parse_accounts(dump);
    // Two lines begin with an account opening, hence two records, however many openings the first
    // line repeats.
    ASSERT_EQ(accounts.size(), 2U);
    // The unreadable line is an account the operator sees, shortened for the screen.
    EXPECT_TRUE(accounts[0].unreadable);
    // The cut comes after 200 bytes, which are 200 characters here because the line is plain
    // ASCII.
    EXPECT_EQ(accounts[0].name, dump.substr(0, 200) + "…");
    EXPECT_EQ(accounts[1], (AccountRecord{"last", "com.x"}));
    EXPECT_TRUE(parse_authenticators(auth).empty());
}

TEST(ParsePackageList, TrimsAndSkipsOtherLines) {
    // Blanks are trimmed around the line and after the colon, so "package: com.discord" counts. A
    // prefix with no name after it is skipped, and the last line needs no line break.
    auto packages = parse_package_list(
        "package:com.whatsapp\n"
        "  package:com.spotify.music \r\n"
        "package: com.discord\r\n"
        "WARNING: linker: something\n"
        "package:\n"
        "\n"
        "xpackage:com.nope\n"
        "package:com.last");
    EXPECT_EQ(packages, (std::set<std::string>{"com.whatsapp", "com.spotify.music", "com.discord",
                                               "com.last"}));
    EXPECT_TRUE(parse_package_list("").empty());
    // A failed listing reads as an empty set and not as an error, so the result alone cannot tell
    // it from a phone without packages.
    EXPECT_TRUE(parse_package_list("error: device 'R1' not found\n").empty());
}

TEST(ClassifyAccount, Table) {
    // Maps an account type to the package of its authenticator. The types in the table that are
    // missing here show what happens without an entry.
    const AuthenticatorMap phone = {
        {"com.google", "com.google.android.gms"},
        {"com.whatsapp", "com.whatsapp"},
        {"com.google.work", "com.example.work"},
        {"com.samsung.account.mail", "com.samsung.android.email.provider"},
        {"com.android.exchange", "com.android.exchange"},
        {"com.osp.app.signin", "com.osp.app.signin"},
    };
    const std::set<std::string> system_image = {"com.osp.app.signin",
                                                "com.sec.android.app.sbrowser"};
    struct Case {
        const char* type;
        bool operator_only;
        const char* owner;
    };
    // The owner is empty in every row that is left to the operator. Without an entry in the map,
    // com.facebook.auth.login still leads to com.facebook.katana, and the three-part
    // com.example.notes is taken as its own package. The capital letters in
    // com.GOOGLE.android.legacyimap show that the match on "google" ignores case.
    const Case cases[] = {
        {"com.google", true, ""},
        {"com.GOOGLE.android.legacyimap", true, ""},
        {"com.google.work", true, ""},  // "google" in the type wins over its authenticator
        {"com.whatsapp", false, "com.whatsapp"},
        {"com.facebook.auth.login", false, "com.facebook.katana"},
        {"com.example.notes", false, "com.example.notes"},
        {"com.samsung.account.mail", true, ""},
        {"com.android.exchange", true, ""},
        {"com.android.email", true, ""},  // through the pattern, to a system owner
        {"org.unknown", true, ""},        // two segments, no authenticator
        {"weird type", true, ""},
        // An app of the system image owns it: nothing we can clear, remove or claim.
        {"com.osp.app.signin", true, ""},
        {"com.sec.android.app.sbrowser", true, ""},
    };
    for (const auto& c : cases) {
        // The name is the same in every row, so only the type, the map and the system list can
        // change the outcome.
        auto kind = classify_account({"someone", c.type}, phone, system_image);
        EXPECT_EQ(kind.operator_only, c.operator_only) << c.type;
        EXPECT_EQ(kind.owner, c.owner) << c.type;
    }
    // Without the system list, such an owner looks like an app we could act on.
    EXPECT_FALSE(classify_account({"someone", "com.osp.app.signin"}, phone).operator_only);
}

TEST(AccountRow, LabelHasTwoBlanksAndTheDisplayName) {
    AuthenticatorMap phone = {{"com.whatsapp", "com.whatsapp"},
                              {"com.google", "com.google.android.gms"}};
    // The text in brackets is the app's display name where there is one, as for WhatsApp, or else
    // the package from the map. A type missing from the map is shown itself, so the Facebook row
    // names com.facebook.auth.login and not the owner com.facebook.katana.
    EXPECT_EQ(account_row({"+905551112233", "com.whatsapp"}, phone),
              (AccountRow{"+905551112233  (WhatsApp)", "inProgress"}));
    EXPECT_EQ(account_row({"ali@gmail.com", "com.google"}, phone),
              (AccountRow{"ali@gmail.com  (com.google.android.gms)", "inProgress"}));
    EXPECT_EQ(account_row({"x", "com.facebook.auth.login"}, phone),
              (AccountRow{"x  (com.facebook.auth.login)", "inProgress"}));
}

}  // namespace
}  // namespace tavelle::accounts
