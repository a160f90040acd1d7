// The wizard profile file: strict reading, compact writing in a fixed key order.

#include "lib/profile.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/test_support.hpp"

namespace tavelle {
namespace {

using testing::TempDir;

// The same values as the JSON text in the next test, once savedAt 1700000000000 is added to it.
const SavedProfile kRecord{"A", "1", "S", "M", 1700000000000ULL};

TEST(ProfileStore, ReadsOnlyExactlyOneValidRecord) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<SavedProfile> expected;
    };
    const std::string base =
        R"("customerName":"A","deviceNumber":"1","phoneSerial":"S","phoneModel":"M")";
    const Case cases[] = {
        {"the record", "{" + base + R"(,"savedAt":1700000000000})", kRecord},
        {"extra key ignored", "{" + base + R"(,"savedAt":1700000000000,"note":"x"})", kRecord},
        {"white space around", " \n{" + base + ",\"savedAt\":1700000000000}\n\t", kRecord},
        {"positional array", R"(["A","1","S","M",1700000000000])", kRecord},
        {"largest savedAt", "{" + base + R"(,"savedAt":18446744073709551615})",
         SavedProfile{"A", "1", "S", "M", 18446744073709551615ULL}},
        // An older wizard's profile has no identity: read, and it belongs to no phone.
        {"with the phone's identity", "{" + base + R"(,"savedAt":1700000000000,"phoneIdentity":"R58|SM-A505F|a50"})",
         SavedProfile{"A", "1", "S", "M", 1700000000000ULL, "R58|SM-A505F|a50"}},
        {"identity not a text", "{" + base + R"(,"savedAt":1,"phoneIdentity":null})", std::nullopt},
        {"missing savedAt", "{" + base + "}", std::nullopt},
        {"negative savedAt", "{" + base + R"(,"savedAt":-1})", std::nullopt},
        {"fractional savedAt", "{" + base + R"(,"savedAt":1.5})", std::nullopt},
        {"savedAt as text", "{" + base + R"(,"savedAt":"1"})", std::nullopt},
        {"savedAt too large", "{" + base + R"(,"savedAt":18446744073709551616})", std::nullopt},
        {"second JSON value", "{" + base + R"(,"savedAt":1} {})", std::nullopt},
        {"duplicate key", "{" + base + R"(,"savedAt":1,"phoneModel":"N"})", std::nullopt},
        {"wrong type",
         R"({"customerName":1,"deviceNumber":"1","phoneSerial":"S","phoneModel":"M","savedAt":1})",
         std::nullopt},
        {"short array", R"(["A","1","S","M"])", std::nullopt},
        {"long array", R"(["A","1","S","M",1,2])", std::nullopt},
        {"empty file", "", std::nullopt},
        {"truncated", "{" + base, std::nullopt},
        {"null", "null", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::write_file(dir / "wizard_profile.json", c.text);
        EXPECT_EQ(ProfileStore(dir.path()).load(), c.expected) << c.name;
    }
}

TEST(ProfileStore, WritesCompactJsonInKeyOrderAndRoundTrips) {
    TempDir dir;
    ProfileStore store(dir.path());
    SavedProfile p{"Ayşe \"Yılmaz\"", "07", "192.168.1.5:5555", "SM_A505F", 1};
    store.save(p);
    EXPECT_EQ(
        testing::read_file(dir / "wizard_profile.json"),
        R"({"customerName":"Ayşe \"Yılmaz\"","deviceNumber":"07","phoneSerial":"192.168.1.5:5555","phoneModel":"SM_A505F","savedAt":1,"phoneIdentity":""})");
    EXPECT_EQ(store.load(), p);
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    store.clear();  // a missing file is fine
}

// Saving and clearing report nothing to the caller here, so the test can only require that they
// return and that a later load finds no record.
TEST(ProfileStore, UnwritableFolderAndUnknownFolderAnswerNothing) {
    ProfileStore nowhere(std::nullopt);
    nowhere.save(kRecord);
    EXPECT_EQ(nowhere.load(), std::nullopt);

    // A "folder" that is a plain file can be written by nobody, root included.
    TempDir dir;
    testing::write_file(dir / "not-a-folder", "");
    // The profile's path would run through a plain file, so opening it fails whatever the user's
    // rights are.
    ProfileStore store(dir / "not-a-folder");
    store.save(kRecord);
    EXPECT_EQ(store.load(), std::nullopt);
    store.clear();
}

TEST(ProfileCommands, SaveLoadClearThroughTheDispatcher) {
    TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2});
    auto call = [&](std::string_view name, nlohmann::json args) {
        std::optional<CommandResult> r;
        app.call(name, args, [&](CommandResult x) { r = std::move(x); });
        return *r;
    };
    EXPECT_EQ(call("load_saved_profile", nullptr), CommandResult(Json(nullptr)));
    EXPECT_EQ(call("clear_profile", nullptr), CommandResult(Json(nullptr)));
    nlohmann::json profile = {{"savedAt", 5},
                              {"phoneModel", "M"},
                              {"phoneSerial", "S"},
                              {"deviceNumber", "1"},
                              {"customerName", "A"}};
    EXPECT_EQ(call("save_profile", {{"profile", profile}}), CommandResult(Json(nullptr)));
    auto loaded = call("load_saved_profile", nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(
        loaded->dump(),
        R"({"customerName":"A","deviceNumber":"1","phoneSerial":"S","phoneModel":"M","savedAt":5,"phoneIdentity":""})");
    profile["phoneIdentity"] = "R58|SM-A505F|a50";
    EXPECT_EQ(call("save_profile", {{"profile", profile}}), CommandResult(Json(nullptr)));
    EXPECT_EQ((*call("load_saved_profile", nullptr))["phoneIdentity"], "R58|SM-A505F|a50");
    profile["phoneIdentity"] = 5;
    EXPECT_FALSE(call("save_profile", {{"profile", profile}}));
    profile["phoneIdentity"] = "R58|SM-A505F|a50";
    profile["savedAt"] = -5;
    EXPECT_FALSE(call("save_profile", {{"profile", profile}}));
}

TEST(ProfileCommands, SaveRefusesThePositionalForm) {
    // The array form is read back from an old file, but a call that sends one has the wrong type.
    TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2});
    // A valid record is stored first, so that the last check can tell a refused save from one that
    // overwrote or removed the file.
    testing::write_file(dir / "wizard_profile.json", serialize_profile(kRecord));
    std::optional<CommandResult> r;
    // The five values have the right types and order, so only the array form can be the reason for
    // the refusal.
    app.call("save_profile", {{"profile", {"B", "2", "T", "N", 5}}},
             [&](CommandResult x) { r = std::move(x); });
    ASSERT_TRUE(r.has_value());
    // The whole message is compared, so the command, the argument and the type received all have
    // to be named in it.
    EXPECT_EQ(*r, std::unexpected(std::string("invalid args for command `save_profile`: argument "
                                              "`profile`: expected a profile object, got an "
                                              "array")));
    EXPECT_EQ(ProfileStore(dir.path()).load(), kRecord) << "the stored record is left alone";
}

}  // namespace
}  // namespace tavelle
