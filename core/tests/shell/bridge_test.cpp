/*
 * Checks the text that crosses between the page and the shell in both directions. A message from
 * the page is turned by decode_call into an id, a command name and arguments, or refused with a
 * reason, and the name then decides whether it is a window operation of the shell or a command for
 * the core. Answers travel back through encode_reply, which resolve_script wraps in a call for the
 * waiting id, while event_script pushes events nobody asked for. Most results are parsed back as
 * JSON, but exact text is compared where key order or the form of the script matters.
 */
#include "shell/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavelle::shell {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// With expected set, the call must decode to those three fields and error_part is ignored. Without
// it, the refusal must contain error_part, so the wording around it can change freely.
struct DecodeCase {
    std::string name;
    std::string message;
    std::optional<BridgeCall> expected;  // nullopt: refused
    std::string error_part;
};

class DecodeCall : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCall, AcceptsOnlyWellFormedCalls) {
    const DecodeCase& c = GetParam();
    auto got = decode_call(c.message);
    if (c.expected) {
        // The streamed text is evaluated only when the check fails, so error() is never asked of a
        // result that holds a value.
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->id, c.expected->id);
        EXPECT_EQ(got->cmd, c.expected->cmd);
        EXPECT_EQ(got->args, c.expected->args);
    } else {
        ASSERT_FALSE(got.has_value()) << "accepted: " << c.message;
        EXPECT_THAT(got.error(), HasSubstr(c.error_part));
    }
}

// Ids end at 9007199254740991, which is 2^53 - 1, the largest integer a JavaScript number holds
// without ambiguity; one more is refused, as are text, negative and fractional ids. Missing or
// null arguments become an empty object, so later code need not tell the two apart. The overlong
// name is built from kMaxCommandName plus one character and so follows the limit if it changes.
const DecodeCase kDecodeCases[] = {
    {"Full", R"({"id":7,"cmd":"set_provisioning_active","args":{"active":true}})",
     BridgeCall{7, "set_provisioning_active", json{{"active", true}}}, ""},
    {"ArgsMissingBecomeEmptyObject", R"({"id":1,"cmd":"get_dev_flags"})",
     BridgeCall{1, "get_dev_flags", json::object()}, ""},
    {"ArgsNullBecomeEmptyObject", R"({"id":1,"cmd":"get_dev_flags","args":null})",
     BridgeCall{1, "get_dev_flags", json::object()}, ""},
    // Argument types are the command table's to judge, so they pass through untouched.
    {"WrongArgumentTypesPassThrough",
     R"({"id":2,"cmd":"set_provisioning_active","args":{"active":"yes"}})",
     BridgeCall{2, "set_provisioning_active", json{{"active", "yes"}}}, ""},
    {"NonObjectArgsPassThrough", R"({"id":3,"cmd":"x","args":[1,2]})",
     BridgeCall{3, "x", json::array({1, 2})}, ""},
    {"LargestSafeId", R"({"id":9007199254740991,"cmd":"x"})",
     BridgeCall{9007199254740991ULL, "x", json::object()}, ""},
    {"NotJson", "{id:1}", std::nullopt, "not valid JSON"},
    {"EmptyText", "", std::nullopt, "not valid JSON"},
    {"InvalidUtf8", "{\"id\":1,\"cmd\":\"\xff\"}", std::nullopt, "not valid JSON"},
    {"Array", "[1,\"x\"]", std::nullopt, "not an object"},
    {"String", "\"get_dev_flags\"", std::nullopt, "not an object"},
    {"IdMissing", R"({"cmd":"x"})", std::nullopt, "has no id"},
    {"IdText", R"({"id":"1","cmd":"x"})", std::nullopt, "id is not a whole number"},
    {"IdNegative", R"({"id":-1,"cmd":"x"})", std::nullopt, "id is not a whole number"},
    {"IdFraction", R"({"id":1.5,"cmd":"x"})", std::nullopt, "id is not a whole number"},
    {"IdBeyondSafeInteger", R"({"id":9007199254740992,"cmd":"x"})", std::nullopt,
     "id is not a whole number"},
    {"CmdMissing", R"({"id":1})", std::nullopt, "no command name"},
    {"CmdNumber", R"({"id":1,"cmd":5})", std::nullopt, "no command name"},
    {"CmdEmpty", R"({"id":1,"cmd":""})", std::nullopt, "empty command name"},
    {"CmdTooLong", R"({"id":1,"cmd":")" + std::string(kMaxCommandName + 1, 'a') + "\"}",
     std::nullopt, "too long"},
};

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeCall, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return info.param.name; });

TEST(WindowCommands, ShellOwnsEveryWindowPrefixedName) {
    EXPECT_EQ(window_command("window_close"), WindowCommand::Close);
    EXPECT_EQ(window_command("window_destroy"), WindowCommand::Destroy);
    EXPECT_EQ(window_command("window_minimize"), WindowCommand::Minimize);
    EXPECT_EQ(window_command("window_toggle_maximize"), WindowCommand::ToggleMaximize);
    EXPECT_EQ(window_command("window_is_maximized"), WindowCommand::IsMaximized);
    EXPECT_EQ(window_command("window_start_drag"), WindowCommand::StartDrag);
    // An unknown window operation is still the shell's: it must be refused, not sent to the core.
    EXPECT_TRUE(is_window_command_name("window_fly"));
    // Two questions are kept apart: the prefix says whose command it is, the lookup whether it
    // exists. Here the first says yes and the second no.
    EXPECT_EQ(window_command("window_fly"), std::nullopt);
    EXPECT_FALSE(is_window_command_name("poll_device_connection"));
    // The prefix is matched with regard to case, so a capital W makes it a name that is not the
    // shell's.
    EXPECT_FALSE(is_window_command_name("Window_close"));
}

TEST(EncodeReply, CarriesValueOrRejectionText) {
    EXPECT_EQ(json::parse(encode_reply(json{{"a", 1}})),
              (json{{"ok", true}, {"value", {{"a", 1}}}}));
    // A null result still carries its value key, so the page sees success with null and not a
    // reply with a part missing.
    EXPECT_EQ(json::parse(encode_reply(json(nullptr))), (json{{"ok", true}, {"value", nullptr}}));
    const std::string text = "Cihaz bulunamadı \"adb\"";
    EXPECT_EQ(json::parse(encode_reply(std::unexpected(text))),
              (json{{"ok", false}, {"error", text}}));
}

// By default the JSON library throws when asked to write a string with invalid UTF-8. Device text
// can hold such bytes, here two stray ones and a lead byte without its continuation, and both the
// value and the error path must still give valid JSON.
TEST(EncodeReply, TextThatIsNotUtf8IsReplacedNotThrown) {
    std::string answer;
    ASSERT_NO_THROW(answer = encode_reply(json{{"name", std::string("phone\xff\xfe")}}));
    EXPECT_TRUE(json::accept(answer));
    ASSERT_NO_THROW(answer = encode_reply(std::unexpected(std::string("bad \xc3"))));
    EXPECT_TRUE(json::accept(answer));
}

TEST(EventScript, QuotesEventAndPayloadAsData) {
    // The payload tries to close the script element, the string and the call, and adds U+2028,
    // which older JavaScript engines treat as a line end inside a string.
    const json payload{{"text", "</script>\"); alert(1); (\"\u2028"}};
    const std::string script = event_script("close-blocked\"); evil(\"", payload);
    // Everything the page controls ends up inside JSON string literals.
    const std::string prefix = "window.__TAVELLE__ && window.__TAVELLE__._emit(";
    ASSERT_TRUE(script.starts_with(prefix)) << script;
    // Drops the prefix and the closing parenthesis and semicolon, then puts brackets around the
    // two arguments. They parse as one JSON array only if nothing broke out of its string.
    const std::string args =
        "[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]";
    const json parsed = json::parse(args);
    EXPECT_EQ(parsed[0], "close-blocked\"); evil(\"");
    EXPECT_EQ(parsed[1], payload);
}

// The id goes in as a bare number and the reply as an object literal, so the page needs no second
// parse.
TEST(ResolveScript, NamesTheCallAndCarriesTheAnswer) {
    EXPECT_EQ(
        resolve_script(42, json(true)),
        "window.__TAVELLE__ && window.__TAVELLE__._resolve(42, {\"ok\":true,\"value\":true});");
}

}  // namespace
}  // namespace tavelle::shell

namespace tavelle::shell {
namespace {

// Plain json sorts its keys and would write deviceId, model, state. The ordered type keeps the
// order of insertion, and encode_reply must not lose it by converting on the way.
TEST(BridgeReply, KeepsTheKeyOrderTheCoreWrote) {
    nlohmann::ordered_json status;
    status["state"] = "Found";
    status["deviceId"] = "R1";
    status["model"] = nullptr;
    EXPECT_EQ(encode_reply(status),
              R"({"ok":true,"value":{"state":"Found","deviceId":"R1","model":null}})");
    // Events keep the same promise, so their payload must go from ordered_json into the script
    // without a detour through the sorting type.
    EXPECT_EQ(
        event_script("restore-step", nlohmann::ordered_json{{"index", 1}, {"status", "ok"}}),
        R"(window.__TAVELLE__ && window.__TAVELLE__._emit("restore-step", {"index":1,"status":"ok"});)");
}

}  // namespace
}  // namespace tavelle::shell
