/*
 * Turns page messages into checked BridgeCall values and results into JavaScript text. decode_call
 * stops at the first fault and returns its sentence, so a call that comes back has a usable id and
 * a non-empty name. Answers and events all pass through to_js_literal, which makes them valid to
 * paste into a script; resolve_script wraps what encode_reply built.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tavelle::shell {

using nlohmann::json;

namespace {

// The largest integer a JavaScript number holds exactly.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

constexpr std::array<std::pair<std::string_view, WindowCommand>, 6> kWindowCommands{{
    {"window_close", WindowCommand::Close},
    {"window_minimize", WindowCommand::Minimize},
    {"window_toggle_maximize", WindowCommand::ToggleMaximize},
    {"window_is_maximized", WindowCommand::IsMaximized},
    {"window_destroy", WindowCommand::Destroy},
    {"window_start_drag", WindowCommand::StartDrag},
}};

}  // namespace

std::expected<BridgeCall, std::string> decode_call(std::string_view message) {
    json doc = json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected("bridge message is not valid JSON");
    if (!doc.is_object()) return std::unexpected("bridge message is not an object");

    BridgeCall call;
    auto id = doc.find("id");
    if (id == doc.end()) return std::unexpected("bridge message has no id");
    // A negative number, a fraction such as 7.5 or the text "7" fails the first test.
    // 9007199254740991 passes the second and 9007199254740992 does not, because the page could not
    // tell it from its neighbour.
    if (!id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxSafeInteger)
        return std::unexpected("bridge message id is not a whole number from 0 to 2^53-1");
    call.id = id->get<std::uint64_t>();

    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string())
        return std::unexpected("bridge message has no command name");
    call.cmd = cmd->get<std::string>();
    if (call.cmd.empty()) return std::unexpected("bridge message has an empty command name");
    if (call.cmd.size() > kMaxCommandName)
        return std::unexpected("bridge message has a command name that is too long");

    auto args = doc.find("args");
    // The arguments are moved out of doc, so doc must not be read for them afterwards. Their type
    // is not checked here: an array or a number passes through as it is.
    if (args != doc.end() && !args->is_null()) call.args = std::move(*args);
    return call;
}

bool is_window_command_name(std::string_view name) {
    return name.starts_with("window_");
}

std::optional<WindowCommand> window_command(std::string_view name) {
    for (const auto& [known, command] : kWindowCommands)
        if (known == name) return command;
    return std::nullopt;
}

std::string to_js_literal(const nlohmann::ordered_json& value) {
    // Indent -1 keeps the text on one line, and the replace handler puts U+FFFD where dump would
    // otherwise throw on broken UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encode_reply(const std::expected<nlohmann::ordered_json, std::string>& result) {
    using ojson = nlohmann::ordered_json;
    ojson answer = result ? ojson{{"ok", true}, {"value", *result}}
                          : ojson{{"ok", false}, {"error", result.error()}};
    return to_js_literal(answer);
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
    // The leading test makes the script do nothing in a document that has no bridge object.
    return fmt::format("window.__TAVELLE__ && window.__TAVELLE__._emit({}, {});",
                       to_js_literal(nlohmann::ordered_json(std::string(event))),
                       to_js_literal(payload));
}

std::string resolve_script(std::uint64_t id,
                           const std::expected<nlohmann::ordered_json, std::string>& result) {
    return fmt::format("window.__TAVELLE__ && window.__TAVELLE__._resolve({}, {});", id,
                       encode_reply(result));
}

}  // namespace tavelle::shell
