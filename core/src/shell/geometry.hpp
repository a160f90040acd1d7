#pragma once
// Fitting the window to its monitor before it is first shown. Pure arithmetic in physical pixels,
// so every case can be checked without a display.

#include <optional>

namespace tavelle::shell {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class WindowMode { Normal, Maximized, Fullscreen };

struct MonitorInfo {
    Rect area;           // physical pixels
    double scale = 1.0;  // physical pixels per logical pixel
};

struct FitInput {
    WindowMode mode = WindowMode::Normal;  // a failed query counts as Normal
    Size outer;                            // the window's outer size
    std::optional<Point> position;         // its outer top-left corner, when it can be read
    std::optional<MonitorInfo> monitor;    // the window's monitor, else the primary one
};

struct FitResult {
    std::optional<Size> resize;  // new outer size, when the window did not fit
    std::optional<Point> move;   // new top-left corner, when the window is centred
    friend bool operator==(const FitResult&, const FitResult&) = default;
};

// Room kept free at the bottom of the monitor for a taskbar, in logical pixels.
inline constexpr int kTaskbarReserve = 48;
// A window that shows less than this much of itself on the monitor, either way, is centred.
inline constexpr int kMinVisibleOverlap = 120;

// Height of the monitor left once the taskbar reserve is taken off; never below 0.
int usable_height(const MonitorInfo& monitor);

// Decides how to resize and where to put the window so that it fits its monitor and can be seen:
// a window too large for the usable area shrinks to it; a normal window, a resized one, one that
// shows less than kMinVisibleOverlap of itself or whose position is unknown is centred on the
// monitor. A maximised or full-screen window that fits and is visible stays as it is. Without a
// monitor nothing changes.
FitResult fit_window(const FitInput& input);

}  // namespace tavelle::shell
