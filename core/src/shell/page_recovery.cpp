#include "shell/page_recovery.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>

namespace tavelle::shell {

namespace {

std::string lowered(std::string_view text) {
    std::string out;
    out.reserve(std::min<std::size_t>(text.size(), 256));
    for (const char c : text.substr(0, 256))
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
    // Mesa names its CPU renderers so; "SWR" is Intel's OpenSWR rasteriser, "Microsoft Basic
    // Render Driver" what a Windows guest without a driver offers through a remote desktop.
    static constexpr std::array<std::string_view, 6> kSoftware = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "swr (", "basic render driver"};
    const std::string name = lowered(gl_renderer);
    return std::ranges::any_of(kSoftware, [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

Rendering choose_rendering(const std::optional<std::string>& gl_renderer,
                           const std::optional<std::string>& always_software) {
    if (always_software && !always_software->empty() && *always_software != "0")
        return Rendering::Cpu;
    // No GL at all: the GPU worker would fall back to software GL as well.
    if (!gl_renderer || gl_renderer->empty()) return Rendering::Cpu;
    return is_software_renderer(*gl_renderer) ? Rendering::Cpu : Rendering::Gpu;
}

PageRecovery::Reopen PageRecovery::crashed(Clock::time_point now) {
    if (!window_start_ || now - *window_start_ > kRepeatedCrashWindow) {
        window_start_ = now;
        recent_ = 0;
    }
    ++recent_;
    ++reopened_;
    Reopen reopen;
    reopen.reopened = reopened_;
    reopen.repeated = recent_ >= kRepeatedCrashes;
    reopen.switch_to_cpu = reopened_ == 1;
    // At once while the crashes are few; then 1 s, 2 s, 4 s ... up to the longest pause.
    if (recent_ > kRepeatedCrashes) {
        const int doublings = std::min(recent_ - kRepeatedCrashes - 1, 8);
        reopen.delay = std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1 << doublings),
                                                           kMaxReopenDelay);
    }
    return reopen;
}

std::string reopened_script(const PageRecovery::Reopen& reopen) {
    return fmt::format(
        "window.__TAVELLE_REOPENED__ = Object.freeze({{ count: {}, repeated: {} }});",
        reopen.reopened, reopen.repeated ? "true" : "false");
}

}  // namespace tavelle::shell
