#include "shell/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace tavelle::shell {

int usable_height(const MonitorInfo& monitor) {
    const auto reserve = static_cast<int>(std::lround(kTaskbarReserve * monitor.scale));
    return std::max(0, monitor.area.height - reserve);
}

namespace {

// Length of the overlap of [a, a + a_len) and [b, b + b_len); negative when they are apart.
long overlap(long a, long a_len, long b, long b_len) {
    return std::min(b + b_len, a + a_len) - std::max(a, b);
}

}  // namespace

FitResult fit_window(const FitInput& input) {
    FitResult result;
    if (!input.monitor) return result;
    const Rect& mon = input.monitor->area;
    const int usable = usable_height(*input.monitor);

    Size size = input.outer;
    if (size.width > mon.width || size.height > usable) {
        size = {std::min(size.width, mon.width), std::min(size.height, usable)};
        result.resize = size;
    }

    bool centre = input.mode == WindowMode::Normal || result.resize.has_value() ||
                  !input.position.has_value();
    if (!centre) {
        // Vertical overlap is measured against the whole monitor: a window behind the taskbar
        // reserve can still be seen and grabbed.
        const Point& at = *input.position;
        centre = overlap(at.x, size.width, mon.x, mon.width) < kMinVisibleOverlap ||
                 overlap(at.y, size.height, mon.y, mon.height) < kMinVisibleOverlap;
    }
    if (centre) {
        result.move =
            Point{mon.x + (mon.width - size.width) / 2, mon.y + (mon.height - size.height) / 2};
    }
    return result;
}

}  // namespace tavelle::shell
