#pragma once
// The window's size and state remembered between runs, in ".window-state.json" where
// lib/paths.hpp says (a portable wizard's in the user's data folder, an installed one's in its
// state folder). The file holds one entry per window label:
//   {"main": {"width": 1000, "height": 720, "maximized": false, "fullscreen": false}}
// Sizes are logical pixels. The position is deliberately not kept: the window is placed on the
// monitor it opens on. A damaged file is never fatal; the window then opens at its default size.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavelle::shell {

struct WindowState {
    int width = 0;  // the size of the window when it is neither maximised nor full-screen
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

inline constexpr std::string_view kAppId = "com.tavelle.wizard";
inline constexpr std::string_view kWindowStateFile = ".window-state.json";
// A change is written this long after the last configure or state event: a drag or a resize by
// the mouse gives many, and only where it ends is worth the disk.
inline constexpr std::chrono::milliseconds kStateSaveDelay{500};
// Larger sizes than this are taken for damage, not for a real window.
inline constexpr int kMaxWindowSide = 65535;

// Reads the entry for `label` from the file's text. Fails with a sentence saying what is wrong.
std::expected<WindowState, std::string> parse_window_state(std::string_view text,
                                                           std::string_view label);

// Puts `state` under `label` into `existing` (the file's current text, kept for other labels
// when it is a JSON object, else ignored) and returns the new text.
std::string serialize_window_state(const WindowState& state, std::string_view label,
                                   std::string_view existing = {});

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// A portable wizard's window state (lib/paths.hpp):
// $XDG_DATA_HOME/com.tavelle.wizard/.window-state.json, with ~/.local/share for an unset or
// relative XDG_DATA_HOME. Empty when neither it nor HOME gives an absolute folder.
std::filesystem::path window_state_path(const EnvLookup& env = process_env);

std::expected<WindowState, std::string> load_window_state(const std::filesystem::path& file,
                                                          std::string_view label);

// Writes atomically: a temporary file in the same folder, flushed, then renamed over the old one.
// Creates the folder when needed.
std::expected<void, std::string> save_window_state(const std::filesystem::path& file,
                                                   std::string_view label,
                                                   const WindowState& state);

}  // namespace tavelle::shell
