#pragma once
// The page's side of the bridge speaks JSON through one script-message channel. This decodes what
// the page sends and encodes what goes back, with no dependency on the web view.
//
// A call from the page:   {"id": 7, "cmd": "poll_device_connection", "args": {...}}
// Its answer:             {"ok": true, "value": <result>}  or  {"ok": false, "error": "<text>"}
// An event to the page:   window.__TAVELLE__._emit("<event>", <payload>)
//
// Calls whose name starts with "window_" are window operations that the shell carries out itself;
// every other name goes to the core's command table.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavelle::shell {

// Name of the script-message channel: window.webkit.messageHandlers.tavelle.
inline constexpr std::string_view kBridgeChannel = "tavelle";
// Name of the channel through which the page reports to the test hooks.
inline constexpr std::string_view kTestHookChannel = "tavelleTestHook";
// Longest accepted command name.
inline constexpr std::size_t kMaxCommandName = 128;

struct BridgeCall {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();  // missing or null arguments become {}
};

// Decodes one message; fails with a sentence the page receives as the rejection.
std::expected<BridgeCall, std::string> decode_call(std::string_view message);

enum class WindowCommand { Close, Minimize, ToggleMaximize, IsMaximized, Destroy, StartDrag };

// True for the names the shell keeps for itself.
bool is_window_command_name(std::string_view name);
// The window operation with this name; nullopt for an unknown "window_" name.
std::optional<WindowCommand> window_command(std::string_view name);

// JSON text of an answer, as described above. Text that is not UTF-8 is replaced, never thrown on.
std::string encode_reply(const std::expected<nlohmann::ordered_json, std::string>& result);

// JSON text of a value, safe for a JavaScript expression (JSON is a subset of JavaScript).
std::string to_js_literal(const nlohmann::ordered_json& value);

// The JavaScript that delivers one event to every handler the page registered with listen().
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

// The JavaScript that settles a call by id; used when the web view cannot answer a message
// directly.
std::string resolve_script(std::uint64_t id,
                           const std::expected<nlohmann::ordered_json, std::string>& result);

}  // namespace tavelle::shell
