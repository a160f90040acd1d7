// Reading the account dump and package lists, classifying accounts and the screen's rows.

#include "accounts/scan_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>

namespace tavelle::accounts {

// Failures show records as text.
void PrintTo(const AccountRecord& account, std::ostream* out) {
    *out << "{\"" << account.name << "\", \"" << account.type << "\""
         << (account.unreadable ? ", unreadable}" : "}");
}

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
        {"two types cannot be told apart",
         "Account {name=a, type=x}Account {name=b, type=y}",
         {{"Account {name=a, type=x}Account {name=b, type=y}", "", true}}},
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
    const Case cases[] = {
        // Either the name or the type may hold the other's words: only the operator can tell.
        {"a name that ends like a WhatsApp account",
         "    Account {name=x, type=com.whatsapp}, type=com.evil.app}\n",
         {{"Account {name=x, type=com.whatsapp}, type=com.evil.app}", "", true}}},
        {"a type that starts like a name and ends like a WhatsApp account",
         "    Account {name=x, type=y}, type=com.whatsapp}\n",
         {{"Account {name=x, type=y}, type=com.whatsapp}", "", true}}},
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
    EXPECT_EQ(account_row({"+905551112233", "com.whatsapp"}, phone),
              (AccountRow{"+905551112233  (WhatsApp)", "inProgress"}));
    EXPECT_EQ(account_row({"x", "com.facebook.auth.login"}, phone),
              (AccountRow{"x  (com.facebook.auth.login)", "inProgress"}));
}

// An account's app as the operator knows it: the phone's own services by their names, else the
// label the phone's app list gave the authenticator, else the catalogue's name, else the package.
TEST(AccountRow, TheAppIsNamedAsThePhoneNamesIt) {
    AuthenticatorMap phone = {{"com.whatsapp", "com.whatsapp"},
                              {"com.google", "com.google.android.gms"},
                              {"com.osp.app.signin", "com.osp.app.signin"},
                              {"com.example.mail", "com.example.mail"},
                              {"com.example.bare", "com.example.bare"}};
    const AppLabels labels = {{"com.whatsapp", "WhatsApp Business?"},
                              {"com.google.android.gms", "Google Play hizmetleri"},
                              {"com.example.mail", "Posta"},
                              {"com.example.bare", ""}};
    struct Case {
        AccountRecord account;
        const AppLabels* labels;
        const char* shown;
    };
    const Case cases[] = {
        {{"ali@gmail.com", "com.google"}, nullptr, "ali@gmail.com  (Google)"},
        {{"ali@gmail.com", "com.google"}, &labels, "ali@gmail.com  (Google)"},
        {{"ali@iş.com", "com.google.work"}, nullptr, "ali@iş.com  (Google)"},
        {{"ali@samsung", "com.osp.app.signin"}, nullptr, "ali@samsung  (Samsung)"},
        {{"mi", "com.xiaomi"}, nullptr, "mi  (Xiaomi)"},
        {{"hw", "com.huawei.hwid"}, nullptr, "hw  (HUAWEI)"},
        {{"ali@posta", "com.example.mail"}, &labels, "ali@posta  (Posta)"},
        {{"ali@posta", "com.example.mail"}, nullptr, "ali@posta  (com.example.mail)"},
        {{"+90", "com.whatsapp"}, &labels, "+90  (WhatsApp Business?)"},
        // An empty label names nothing: the package stands.
        {{"b", "com.example.bare"}, &labels, "b  (com.example.bare)"},
        // A label of an app that is not the authenticator says nothing about the account.
        {{"z", "com.example.none"}, &labels, "z  (com.example.none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(account_row(c.account, phone, c.labels).label, c.shown) << c.shown;
}


// The whole dump, read by its structure. The forms real phones print: none of them is bent.

// Android 11, the owner and a locked work profile (no visibility part), a second user whose
// authenticators are not loaded yet, and an account being removed (the session line names it).
constexpr std::string_view kThreeUsers =
    "User UserInfo{0:Owner:c13}:\n"
    "  Accounts: 2\n"
    "    Account {name=ali.veli@gmail.com, type=com.google}\n"
    "    Account {name=+905551112233, type=com.whatsapp}\n"
    "\n"
    "  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
    "  Accounts History\n"
    "  1,action_account_add,2021-03-01 10:12:13,10123,accounts,0\n"
    "  -1,action_called_account_remove,2021-03-01 10:15:00,10123,accounts,1\n"
    "\n"
    "  Active Sessions: 1\n"
    "    Session: expectLaunch false, connected true, stats (0/0/0), lifetime 0.212, "
    "removeAccount, account Account {name=old@x.com, type=com.google}\n"
    "\n"
    "  RegisteredServicesCache: 2 services\n"
    "    ServiceInfo: AuthenticatorDescription {type=com.google}, ComponentInfo{com.google.android"
    ".gms/com.google.android.gms.auth.authenticator.GoogleAccountAuthenticatorService}, uid 10087\n"
    "    ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com.whatsapp/com."
    "whatsapp.accountsync.AccountAuthenticatorService}, uid 10123\n"
    "\n"
    "  Account visibility:\n"
    "    ali.veli@gmail.com\n"
    "      com.google.android.gms, 1\n"
    "    +905551112233\n"
    "      com.whatsapp, 1\n"
    "\n"
    "User UserInfo{10:Work profile:1030}:\n"
    "  Accounts: 1\n"
    "    Account {name=ali@work.example, type=com.microsoft.workaccount}\n"
    "\n"
    "  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
    "  Accounts History\n"
    "\n"
    "  Active Sessions: 1\n"
    "    Session: expectLaunch false, connected true, stats (0/0/0), lifetime 0.213, "
    "removeAccount, account Account {name=old@x.com, type=com.google}\n"
    "\n"
    "  RegisteredServicesCache: 1 services\n"
    "    ServiceInfo: AuthenticatorDescription {type=com.microsoft.workaccount}, ComponentInfo{com."
    "azure.authenticator/com.microsoft.workaccount.Authenticator}, uid 1010200\n"
    "\n"
    "User UserInfo{11:Ayşe:410}:\n"
    "  Accounts: 0\n"
    "\n"
    "  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
    "  Accounts History\n"
    "\n"
    "  Active Sessions: 1\n"
    "    Session: expectLaunch false, connected true, stats (0/0/0), lifetime 0.214, "
    "removeAccount, account Account {name=old@x.com, type=com.google}\n"
    "\n"
    "  RegisteredServicesCache: services not loaded\n"
    "\n";

// Android 6: no history part, no visibility part, other indentation.
constexpr std::string_view kAndroid6 =
    "User UserInfo{0:Owner:13}:\n"
    " Accounts: 1\n"
    "   Account {name=ali_v, type=instagram.com}\n"
    "\n"
    " Active Sessions: 0\n"
    "\n"
    " RegisteredServicesCache: 1 services\n"
    "   ServiceInfo: AuthenticatorDescription {type=instagram.com}, ComponentInfo{com.instagram."
    "android/com.instagram.android.Authenticator}, uid 10111\n"
    "\n";

TEST(ReadAccountDump, TheFormsRealPhonesPrintAreNotBent) {
    const std::set<int> three = {0, 10, 11};
    // The work profile's account and authenticator stay with their user, apart from the owner's.
    const AccountDump expected_three = {
        false,
        {{"ali.veli@gmail.com", "com.google"}, {"+905551112233", "com.whatsapp"}},
        {{"com.google", "com.google.android.gms"}, {"com.whatsapp", "com.whatsapp"}},
        {{"ali@work.example", "com.microsoft.workaccount", false, 10}},
        {{10, {{"com.microsoft.workaccount", "com.azure.authenticator"}}}}};
    const AccountDump expected_six = {
        false, {{"ali_v", "instagram.com"}}, {{"instagram.com", "com.instagram.android"}}};
    struct Case {
        const char* name;
        std::string dump;
        std::set<int> users;
        AccountDump expected;
        // The owner's section is there, whole, with its authenticators loaded.
        bool whole = true;
    };
    const Case cases[] = {
        {"three users", std::string(kThreeUsers), three, expected_three},
        {"three users, CRLF", crlf(kThreeUsers), three, expected_three},
        {"Android 6", std::string(kAndroid6), {0}, expected_six},
        {"Android 11, shortened", std::string(kDump), {0},
         {false, parse_accounts(kDump), parse_authenticators(kDump)}},
        {"a linker warning before the first section",
         "WARNING: linker: libdvm.so has text relocations.\n" + std::string(kAndroid6), {0},
         expected_six},
        {"a phone with more users than sections", std::string(kAndroid6), {0, 10, 150},
         expected_six},
        {"no sections at all", "", {0}, {}, false},
        {"an error instead of a dump", "error: device 'R1' not found\n", {0}, {}, false},
        {"the service missing", "Can't find service: account\n", {0}, {}, false},
        {"a name with a comma and a brace, and a type the reader refuses",
         "User UserInfo{0:Owner:c13}:\n  Accounts: 2\n"
         "    Account {name=a, b}, type=com.x.y}\n    Account {name=c, type=com.x y}\n\n"
         "  Active Sessions: 0\n\n  RegisteredServicesCache: 0 services\n",
         {0},
         {false, {{"a, b}", "com.x.y"}, {"Account {name=c, type=com.x y}", "", true}}, {}}},
    };
    for (const auto& c : cases) {
        auto expected = c.expected;
        expected.owner_whole = c.whole;
        EXPECT_EQ(read_account_dump(c.dump, c.users), expected) << c.name;
    }
}

// An app chooses its accounts' names and its authenticator's type, and either may hold line
// breaks: the lines they add are seen, whatever they pose as. Each row is the dump a phone prints
// for the evil app's account of that name, or with that authenticator type.
// Whether the account service answered for the owner, settled: only then is an empty list the
// phone's word that it has no account.
TEST(ReadAccountDump, TheOwnersSectionIsWholeOnlyWithItsAuthenticatorsLoaded) {
    const std::string owner_loaded =
        "User UserInfo{0:Owner:c13}:\n  Accounts: 0\n\n  RegisteredServicesCache: 0 services\n";
    const std::string owner_unloaded =
        "User UserInfo{0:Owner:c13}:\n  Accounts: 0\n\n"
        "  RegisteredServicesCache: services not loaded\n";
    const std::string work_unloaded =
        "User UserInfo{10:Work:1030}:\n  Accounts: 0\n\n"
        "  RegisteredServicesCache: services not loaded\n";
    const std::string work_loaded =
        "User UserInfo{10:Work:1030}:\n  Accounts: 0\n\n  RegisteredServicesCache: 0 services\n";
    struct Case {
        const char* name;
        std::string dump;
        bool whole;
    };
    const Case cases[] = {
        {"loaded", owner_loaded, true},
        {"not loaded yet", owner_unloaded, false},
        {"another user not loaded: the owner's answer stands", owner_loaded + work_unloaded, true},
        {"another user loaded, the owner not", owner_unloaded + work_loaded, false},
        {"no services part", "User UserInfo{0:Owner:c13}:\n  Accounts: 0\n", false},
        {"only another user's section", work_loaded, false},
        {"the owner's section twice (bent)", owner_loaded + owner_loaded, false},
        {"cut inside the account list", "User UserInfo{0:Owner:c13}:\n  Accounts: 1\n", false},
        {"a time-out after the owner", owner_loaded +
             "*** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_account_dump(c.dump, {0, 10}).owner_whole, c.whole) << c.name;
        EXPECT_EQ(read_account_dump(crlf(c.dump), {0, 10}).owner_whole, c.whole) << c.name;
    }
}

TEST(ReadAccountDump, LinesAddedByAnAppsOwnTextBendTheWholeDump) {
    // Owner section of a phone with the evil app's account (NAME, type TYPE) beside a Google one,
    // WhatsApp and the evil app as authenticators; HISTORY and VISIBILITY as Android 11 prints them.
    auto phone = [](std::string name, std::string type = "com.evil.app",
                    std::string evil_type = "com.evil.app", bool history = true,
                    bool visibility = true) {
        std::string dump = "User UserInfo{0:Owner:c13}:\n  Accounts: 2\n"
                           "    Account {name=ali@gmail.com, type=com.google}\n"
                           "    Account {name=" + name + ", type=" + type + "}\n\n";
        if (history) {
            dump += "  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
                    "  Accounts History\n  1,action_account_add,2021-03-01 10:12:13,10200,"
                    "accounts,0\n\n";
        }
        dump += "  Active Sessions: 0\n\n  RegisteredServicesCache: 3 services\n"
                "    ServiceInfo: AuthenticatorDescription {type=com.google}, ComponentInfo{com."
                "google.android.gms/com.google.android.gms.auth.GoogleAuthenticator}, uid 10087\n"
                "    ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com."
                "whatsapp/com.whatsapp.accountsync.AccountAuthenticatorService}, uid 10123\n"
                "    ServiceInfo: AuthenticatorDescription {type=" + evil_type + "}, ComponentInfo{"
                "com.evil.app/com.evil.app.Auth}, uid 10200\n";
        if (visibility) {
            dump += "\n  Account visibility:\n    ali@gmail.com\n      com.google.android.gms, 1\n"
                    "    " + name + "\n      com.evil.app, 1\n";
        }
        return dump + "\n";
    };
    struct Case {
        const char* name;
        std::string dump;
        std::set<int> users = {0};
    };
    const Case cases[] = {
        {"a forged account line inside a name",
         phone("x\nAccount {name=me, type=com.whatsapp}\ny")},
        {"a name whose first line completes itself", phone("a, type=com.whatsapp}\nb")},
        {"... on a phone without history or visibility",
         phone("a, type=com.whatsapp}\nb", "com.evil.app", "com.evil.app", false, false)},
        {"a forged user section with header and account lines, for a user the phone lacks",
         phone("a, type=com.whatsapp}\n\nUser UserInfo{10:Work:30}:\n  Accounts: 2\n    Account "
               "{name=me, type=com.whatsapp}\n    Account {name=z",
               "com.evil.app", "com.evil.app", true, false)},
        {"... its rest in the forged section's visibility",
         phone("a, type=com.whatsapp}\n\nUser UserInfo{10:Work:30}:\n  Accounts: 1\n    Account "
               "{name=me, type=com.whatsapp}\n\n  Active Sessions: 0\n\n  RegisteredServicesCache:"
               " 0 services\n\n  Account visibility:\nz",
               "com.evil.app", "com.evil.app", true, false),
         {0, 10}},
        {"... for a user the phone has and prints",
         phone("a, type=com.whatsapp}\n\nUser UserInfo{10:Work:30}:\n  Accounts: 1\n    Account "
               "{name=z",
               "com.evil.app", "com.evil.app", true, false) +
             "User UserInfo{10:Work:30}:\n  Accounts: 0\n\n  Active Sessions: 0\n\n"
             "  RegisteredServicesCache: 0 services\n\n",
         {0, 10}},
        {"a forged authenticator line in a name",
         phone("x\n    ServiceInfo: AuthenticatorDescription {type=com.evil.app}, ComponentInfo{"
               "com.whatsapp/com.whatsapp.A}, uid 10123\ny")},
        {"a forged authenticator line from an authenticator's type, its rest in a forged "
         "visibility part of a phone that prints none",
         phone("me", "com.evil.app", "com.evil.app}, ComponentInfo{com.whatsapp/.A}, uid 10123\n\n"
               "  Account visibility:\nz", true, false)},
        {"an authenticator's type given twice",
         phone("me", "com.whatsapp2", "com.whatsapp}, ComponentInfo{com.evil.app/.A}, uid 10200\n"
               "ServiceInfo: AuthenticatorDescription {type=com.whatsapp2")},
        {"a forged Accounts: header",
         phone("a, type=com.evil.app}\n  Accounts: 1\n    Account {name=me, type=com.whatsapp}"
               "\nz")},
        {"a blank line inside a name followed by forged later parts",
         phone("a, type=com.whatsapp}\n\n  Active Sessions: 0\n\n  RegisteredServicesCache: 1 "
               "services\n    ServiceInfo: AuthenticatorDescription {type=com.evil.app}, "
               "ComponentInfo{com.whatsapp/com.whatsapp.A}, uid 10123\n\n  Account visibility:\nz")},
        {"... a forged history part on a phone that prints none",
         phone("a, type=com.whatsapp}\n\n  AccountId, Action_Type, timestamp, UID, TableName, Key"
               "\n  Accounts History\nz", "com.evil.app", "com.evil.app", false, false)},
        {"a name with a line break and nothing else", phone("a\nb")},
        {"a name with a blank line and nothing else", phone("a\n\nb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_account_dump(c.dump, c.users);
        EXPECT_TRUE(read.bent);
        EXPECT_TRUE(read.authenticators.empty());
        // Every account line, once, as the phone printed it: the operator's to remove.
        EXPECT_EQ(read.accounts, account_lines(c.dump));
        ASSERT_FALSE(read.accounts.empty());
        EXPECT_EQ(read.accounts[0], (AccountRecord{"Account {name=ali@gmail.com, type=com.google}",
                                                  "", true}));
        for (const auto& account : read.accounts) {
            EXPECT_TRUE(account.unreadable);
            EXPECT_FALSE(classify_account(account, {{"com.whatsapp", "com.whatsapp"}})
                             .owner.size());
        }
    }
    // The same phone with a plain name is read as it stands.
    auto plain = read_account_dump(phone("me"), {0});
    EXPECT_FALSE(plain.bent);
    EXPECT_EQ(plain.accounts, (std::vector<AccountRecord>{{"ali@gmail.com", "com.google"},
                                                          {"me", "com.evil.app"}}));
    EXPECT_EQ(plain.authenticators.at("com.evil.app"), "com.evil.app");
}

// Each account belongs to the user whose section lists it: only the owner's are the clearance's.
// A section of a user with the same app and the same account as the owner's keeps its own copy.
TEST(ReadAccountDump, OtherUsersAccountsAreTaggedWithTheirUserAndKeptApart) {
    auto section = [](int user, const std::string& name, std::vector<std::string> accounts,
                      std::vector<std::string> authenticators) {
        std::string text = "User UserInfo{" + std::to_string(user) + ":" + name + ":10}:\n" +
                           "  Accounts: " + std::to_string(accounts.size()) + "\n";
        for (const auto& a : accounts) text += "    " + a + "\n";
        text += "\n  Active Sessions: 0\n\n  RegisteredServicesCache: " +
                std::to_string(authenticators.size()) + " services\n";
        for (const auto& a : authenticators) text += "    " + a + "\n";
        return text + "\n";
    };
    const std::string whatsapp_account = "Account {name=+905551112233, type=com.whatsapp}";
    const std::string whatsapp = "ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, "
                                 "ComponentInfo{com.whatsapp/com.whatsapp.Auth}, uid 10123";
    const std::string slack = "ServiceInfo: AuthenticatorDescription {type=com.Slack}, "
                              "ComponentInfo{com.Slack/com.Slack.Auth}, uid 1010200";
    const std::string owner = section(0, "Owner", {whatsapp_account}, {whatsapp});
    struct Case {
        const char* name;
        std::string dump;
        std::set<int> users;
        AccountDump expected;
    };
    const Case cases[] = {
        {"the work profile has the owner's app and account, and one of its own",
         owner + section(10, "Work profile",
                         {whatsapp_account, "Account {name=ali@corp, type=com.Slack}"},
                         {whatsapp, slack}),
         {0, 10},
         {false,
          {{"+905551112233", "com.whatsapp"}},
          {{"com.whatsapp", "com.whatsapp"}},
          {{"+905551112233", "com.whatsapp", false, 10}, {"ali@corp", "com.Slack", false, 10}},
          {{10, {{"com.whatsapp", "com.whatsapp"}, {"com.Slack", "com.Slack"}}}}}},
        {"a Secure Folder and a second user, the owner without accounts",
         section(0, "Owner", {}, {}) +
             section(11, "Ayşe", {"Account {name=ayse@gmail.com, type=com.google}"}, {}) +
             section(150, "Secure Folder", {whatsapp_account}, {whatsapp}),
         {0, 11, 150},
         {false,
          {},
          {},
          {{"ayse@gmail.com", "com.google", false, 11},
           {"+905551112233", "com.whatsapp", false, 150}},
          {{150, {{"com.whatsapp", "com.whatsapp"}}}}}},
        {"another user's section before the owner's",
         section(10, "Work", {"Account {name=ali@corp, type=com.Slack}"}, {slack}) + owner,
         {0, 10},
         {false,
          {{"+905551112233", "com.whatsapp"}},
          {{"com.whatsapp", "com.whatsapp"}},
          {{"ali@corp", "com.Slack", false, 10}},
          {{10, {{"com.Slack", "com.Slack"}}}}}},
        {"an unreadable account line of another user stays that user's",
         owner + section(10, "Work", {"Account {name=x, type=com.a b}"}, {}), {0, 10},
         {false,
          {{"+905551112233", "com.whatsapp"}},
          {{"com.whatsapp", "com.whatsapp"}},
          {{"Account {name=x, type=com.a b}", "", true, 10}},
          {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every owner's section here is whole, its authenticators loaded.
        auto expected = c.expected;
        expected.owner_whole = true;
        EXPECT_EQ(read_account_dump(c.dump, c.users), expected);
        EXPECT_EQ(read_account_dump(crlf(c.dump), c.users), expected);
    }

    // Sections that are cut, doubled or forged make the whole dump bent: nobody's account in it
    // can then be told apart, the owner's included.
    const std::string work = section(10, "Work", {whatsapp_account}, {whatsapp});
    const std::pair<const char*, std::string> bent[] = {
        {"a user header cut off", owner + "User UserInfo{10:Wo\n  Accounts: 1\n    " +
                                      whatsapp_account + "\n"},
        {"a user header without its close", owner + "User UserInfo{10:Work:10}\n  Accounts: 0\n"},
        {"a user's name with a line break in it",
         owner + "User UserInfo{10:Work\nprofile:10}:\n  Accounts: 0\n"},
        {"the dump cut off in another user's list",
         owner + "User UserInfo{10:Work:10}:\n  Accounts: 2\n    " + whatsapp_account + "\n"},
        {"two headers for one user", owner + work + work},
        {"two headers for the owner", owner + work + owner},
        {"another user's account name that forges an owner's section",
         owner + section(10, "Work",
                         {"Account {name=a\n\nUser UserInfo{0:Owner:c13}:\n  Accounts: 1\n    "
                          "Account {name=me, type=com.whatsapp}, type=com.Slack}"},
                         {slack})},
        {"another user's account name that forges an account of that user",
         owner + section(10, "Work", {"Account {name=a\n    " + whatsapp_account + "\nb, type=c}"},
                         {})},
        {"a section of a user the phone does not have", owner + section(12, "Ghost", {}, {})},
    };
    for (const auto& [name, dump] : bent) {
        SCOPED_TRACE(name);
        auto read = read_account_dump(dump, {0, 10});
        EXPECT_TRUE(read.bent);
        EXPECT_EQ(read.accounts, account_lines(dump));
        EXPECT_TRUE(read.authenticators.empty());
        EXPECT_TRUE(read.other_users_accounts.empty());
        EXPECT_TRUE(read.other_users_authenticators.empty());
    }
}

// Shapes no phone prints, with no app's text needed to explain them: bent all the same.
TEST(ReadAccountDump, ABrokenStructureIsBent) {
    constexpr std::string_view kHead = "User UserInfo{0:Owner:c13}:\n";
    constexpr std::string_view kRest =
        "\n  Active Sessions: 0\n\n  RegisteredServicesCache: 0 services\n";
    auto section = [&](std::string accounts) { return std::string(kHead) + accounts + std::string(kRest); };
    const std::string one = "  Accounts: 1\n    Account {name=a, type=com.x}\n";
    const std::pair<const char*, std::string> cases[] = {
        {"fewer account lines than counted",
         section("  Accounts: 2\n    Account {name=a, type=com.x}\n")},
        {"more account lines than counted",
         section(one + "    Account {name=b, type=com.x}\n")},
        {"cut off inside the list", std::string(kHead) + "  Accounts: 2\n    Account {name=a, "
                                                         "type=com.x}\n"},
        {"cut off before the accounts", std::string(kHead)},
        {"an account line cut off", section("  Accounts: 1\n    Account {name=a, type=com.x\n")},
        {"no Accounts: header", std::string(kHead) + std::string(kRest)},
        {"an account line before any section", "Account {name=a, type=com.x}\n"},
        {"an authenticator line before any section",
         "AuthenticatorDescription {type=com.x}, ComponentInfo{com.x/.A}\n"},
        {"a user twice", section(one) + section("  Accounts: 0\n")},
        {"a user the phone does not have",
         section(one) + "User UserInfo{10:Work:30}:\n  Accounts: 0\n"},
        {"a part twice", section(one) + "\n  Active Sessions: 0\n"},
        {"parts out of order",
         std::string(kHead) + one + "\n  RegisteredServicesCache: 0 services\n\n"
                                    "  Active Sessions: 0\n"},
        {"a stray line between parts", section(one + "\n  hello\n")},
        {"a session line missing", std::string(kHead) + one + "\n  Active Sessions: 1\n\n"},
        {"a session line that is an account line",
         std::string(kHead) + one + "\n  Active Sessions: 1\n    Account {name=b, type=com.x}\n"},
        {"an authenticator list line that is no authenticator",
         std::string(kHead) + one + "\n  RegisteredServicesCache: 1 services\n    hello\n"},
        {"the history without its title",
         section(one + "\n  AccountId, Action_Type, timestamp, UID, TableName, Key\n  1,a,b,c,d,e\n")},
        {"a history row that ends like an account",
         section(one + "\n  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
                       "  Accounts History\n  x, type=com.x}\n")},
        {"a visibility row that ends like an authenticator",
         section(one) + "\n  Account visibility:\n    x}, ComponentInfo{com.x/.A}, uid 10123\n"},
        {"an account line among the visibility rows",
         section(one) + "\n  Account visibility:\n    a\nAccount {name=b, type=com.x}\n"},
        {"an Accounts: header among the visibility rows",
         section(one) + "\n  Account visibility:\n    a\n  Accounts: 0\n"},
        {"a count beyond nine digits", section("  Accounts: 1234567890\n")},
        {"an authenticator's type twice in one user's list",
         std::string(kHead) + one + "\n  RegisteredServicesCache: 2 services\n"
         "    ServiceInfo: AuthenticatorDescription {type=com.x}, ComponentInfo{com.x/.A}, uid 1\n"
         "    ServiceInfo: AuthenticatorDescription {type=com.x}, ComponentInfo{com.y/.A}, uid 2\n"},
    };
    for (const auto& [name, dump] : cases) {
        auto read = read_account_dump(dump, {0});
        EXPECT_TRUE(read.bent) << name;
        EXPECT_TRUE(read.authenticators.empty()) << name;
        EXPECT_EQ(read.accounts, account_lines(dump)) << name;
    }
    // Each with a well-formed neighbour that is not bent.
    EXPECT_FALSE(read_account_dump(section(one), {0}).bent);
    EXPECT_FALSE(read_account_dump(section(one) + "\n  Account visibility:\n    a\n\n    b c\n"
                                                   "      com.x, 1\n",
                                   {0})
                     .bent);
}

// The visibility part prints each account's name alone on a row: a row that is the name of an
// account the section listed is that account's, however it ends; any other row that ends like an
// entry is still the rest of a name pushed out of its list.
TEST(ReadAccountDump, AVisibilityRowThatIsAListedNameIsThatAccountsRow) {
    auto section = [](std::string user, std::vector<std::string> names,
                      std::vector<std::string> rows) {
        std::string dump = "User UserInfo{" + user + "}:\n  Accounts: " +
                           std::to_string(names.size()) + "\n";
        for (const auto& name : names) dump += "    Account {name=" + name + ", type=com.x}\n";
        dump += "\n  Active Sessions: 0\n\n  RegisteredServicesCache: 0 services\n\n"
                "  Account visibility:\n";
        for (const auto& row : rows) dump += row + "\n";
        return dump + "\n";
    };
    struct Case {
        const char* name;
        std::string dump;
        bool bent;
        std::set<int> users = {0};
    };
    const Case cases[] = {
        {"a name with braces", section("0:Owner:c13", {"Ali {ev}"}, {"    Ali {ev}", "      com.x, 1"}),
         false},
        {"a name that ends like an authenticator",
         section("0:Owner:c13", {"x, uid 5"}, {"    x, uid 5", "      com.x, 1"}), false},
        {"a name that is a header", section("0:Owner:c13", {"Accounts: 2"}, {"    Accounts: 2"}),
         false},
        {"one name twice (two types)",
         section("0:Owner:c13", {"Ali {ev}", "Ali {ev}"}, {"    Ali {ev}", "    Ali {ev}"}), false},
        {"CRLF", section("0:Owner:c13", {"Ali {ev}"}, {"    Ali {ev}\r", "      com.x, 1\r"}),
         false},
        {"a row that names no listed account",
         section("0:Owner:c13", {"Ali"}, {"    Veli {ev}", "      com.x, 1"}), true},
        {"a name cut short in its row", section("0:Owner:c13", {"Ali {ev}"}, {"    Ali {ev"}), false},
        {"another user's name",
         section("0:Owner:c13", {"Ali {ev}"}, {"    Ali {ev}"}) +
             section("10:Work:30", {"b"}, {"    b", "    Ali {ev}"}),
         true, {0, 10}},
        {"a header that poses as a listed name's neighbour",
         section("0:Owner:c13", {"Ali {ev}"}, {"    Ali {ev}", "    Accounts: 1"}), true},
    };
    for (const auto& c : cases) {
        const auto read = read_account_dump(c.dump, c.users);
        EXPECT_EQ(read.bent, c.bent) << c.name;
        if (!c.bent) { EXPECT_EQ(read.accounts, parse_accounts(c.dump)) << c.name; }
    }
}

// dumpsys gives up on a service that takes too long and says so on the dump's last line; what
// came before is a part of the accounts at most.
TEST(ReadAccountDump, ADumpCutByItsTimeOutIsUnfinished) {
    const std::string timeout = "*** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***\n";
    const std::string owner_only = std::string(kDump) + "\n";
    enum class Read { Unfinished, Bent, AsEver };
    struct Case {
        const char* name;
        std::string dump;
        Read read;
    };
    auto named = [&](std::string name) {
        return "User UserInfo{0:Owner:c13}:\n  Accounts: 1\n    Account {name=" + name +
               ", type=com.x}\n\n  Account visibility:\n    " + name + "\n";
    };
    const std::string bare = timeout.substr(0, timeout.size() - 1);
    const Case cases[] = {
        {"after the owner's whole section", owner_only + timeout, Read::Unfinished},
        {"CRLF and a blank line after it", crlf(owner_only + timeout + "\n"), Read::Unfinished},
        {"in the middle of a list", std::string(kDump.substr(0, 80)) + "\n" + timeout,
         Read::Unfinished},
        {"nothing but the line", timeout, Read::Unfinished},
        {"another service's time-out",
         owner_only + "*** SERVICE 'x' DUMP TIMEOUT (5ms) EXPIRED ***", Read::Unfinished},
        {"not the last line", timeout + owner_only, Read::Bent},
        {"doubled", owner_only + timeout + timeout, Read::Bent},
        {"no digits", owner_only + "*** SERVICE 'account' DUMP TIMEOUT (ms) EXPIRED ***\n",
         Read::Bent},
        {"too many digits",
         owner_only + "*** SERVICE 'account' DUMP TIMEOUT (12345678901ms) EXPIRED ***\n",
         Read::Bent},
        {"cut", owner_only + "*** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPI", Read::Bent},
        // An app that names its account so, alone or after a line break: its visibility row is
        // the dump's last line.
        {"an account of that very name", named(bare), Read::Bent},
        {"a name that breaks before the line", named("x\n" + bare), Read::Bent},
        {"the words in a name, no time-out", named("Ali DUMP TIMEOUT"), Read::AsEver},
    };
    for (const auto& c : cases) {
        const auto read = read_account_dump(c.dump, {0});
        EXPECT_EQ(read.unfinished, c.read == Read::Unfinished) << c.name;
        EXPECT_EQ(read.bent, c.read == Read::Bent) << c.name;
        if (c.read == Read::Unfinished) { EXPECT_TRUE(read.accounts.empty()) << c.name; }
        if (c.read == Read::Bent) { EXPECT_EQ(read.accounts, account_lines(c.dump)) << c.name; }
    }
}

TEST(AccountLines, EachLineOnceAsPrintedAndCut) {
    std::string long_name(300, 'x');
    auto lines = account_lines("  Account {name=a, type=b}\nAccount {name=a, type=b}\n"
                               "Account {name=c\nsee Account {name=d}\nAccount {name=" +
                               long_name + "}\n");
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], (AccountRecord{"Account {name=a, type=b}", "", true}));
    EXPECT_EQ(lines[1], (AccountRecord{"Account {name=c", "", true}));
    EXPECT_EQ(lines[2].name, "Account {name=" + long_name.substr(0, 186) + "…");
}

TEST(ParseUserList, ReadsTheIdsOrNothing) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::set<int>> expected;
    };
    const Case cases[] = {
        {"owner and work profile",
         "Users:\n\tUserInfo{0:Owner:c13} running\n\tUserInfo{10:Work profile:1030}\n",
         std::set<int>{0, 10}},
        {"CRLF", "Users:\r\n\tUserInfo{0:Owner:c13} running\r\n", std::set<int>{0}},
        {"a name with a colon and a brace",
         "Users:\n\tUserInfo{11:Ali: {x}:410}\n\tUserInfo{0:Owner:c13} running\n",
         std::set<int>{0, 11}},
        {"a warning before the list", "WARNING: linker: x\nUsers:\n\tUserInfo{0:Owner:13}\n",
         std::set<int>{0}},
        {"nothing", "", std::nullopt},
        {"no header", "\tUserInfo{0:Owner:c13} running\n", std::nullopt},
        {"no user", "Users:\n", std::nullopt},
        {"an error", "error: device 'R1' not found\n", std::nullopt},
        {"an exception",
         "Exception occurred while executing 'list':\njava.lang.SecurityException: x\n",
         std::nullopt},
        {"ids that are no numbers", "Users:\n\tUserInfo{x:Owner:c13}\n\tUserInfo{:a:b}\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_user_list(c.output), c.expected) << c.name;
    }
}

TEST(NamesOtherUsers, OnlyASectionOfAnotherUserNeedsTheList) {
    EXPECT_FALSE(names_other_users(kDump));
    EXPECT_FALSE(names_other_users(""));
    EXPECT_TRUE(names_other_users(kThreeUsers));
    EXPECT_TRUE(names_other_users("x\n  User UserInfo{10:Work:30}:\n"));
    EXPECT_FALSE(names_other_users("  UserInfo{10:Work:30}:\n"));
}

}  // namespace
}  // namespace tavelle::accounts
