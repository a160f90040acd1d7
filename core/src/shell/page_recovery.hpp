#pragma once
// What the window does when the page's web process ends under it, and how the page is drawn.
// No toolkit type appears here: a backend reports the crash and carries out the answer.
//
// The page is never left blank: every crash loads it again, at once the first times and then
// after a growing pause, so a page that crashes on every load cannot spin the computer. The page
// learns that it was reopened from a small script the backend runs before the page's own
// (`reopened_script`), rejoins the run or the screen it was on, and says so in one line; after
// repeated crashes it also says what to try.
//
// Drawing: a computer whose OpenGL is a software renderer (Mesa's llvmpipe, softpipe or swrast,
// found on old PCs, virtual machines and remote desktops) crashes the web process's GPU worker;
// there, and after the page's first crash anywhere, the page is drawn by the CPU.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavelle::shell {

enum class Rendering { Gpu, Cpu };

// True for the GL_RENDERER strings of renderers that draw on the CPU, e.g.
// "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", "SWR (LLVM 12.0.0)".
bool is_software_renderer(std::string_view gl_renderer);

// The drawing for a computer whose GL renderer is `gl_renderer` (nullopt: no GL at all) and
// whose environment forces software GL (`LIBGL_ALWAYS_SOFTWARE` set to something but "0").
Rendering choose_rendering(const std::optional<std::string>& gl_renderer,
                           const std::optional<std::string>& always_software);

// Crashes this close together count as repeated.
inline constexpr auto kRepeatedCrashWindow = std::chrono::minutes(5);
inline constexpr int kRepeatedCrashes = 3;
// The longest pause before a reload.
inline constexpr auto kMaxReopenDelay = std::chrono::seconds(10);

class PageRecovery {
  public:
    using Clock = std::chrono::steady_clock;

    struct Reopen {
        std::chrono::milliseconds delay{0};  // wait this long, then load the page again
        int reopened = 0;                    // how many times the page has been reopened
        bool repeated = false;               // kRepeatedCrashes within kRepeatedCrashWindow
        bool switch_to_cpu = false;          // this crash is the first: draw on the CPU from now
    };

    // One crash of the page at `now`.
    Reopen crashed(Clock::time_point now);

    int reopened() const { return reopened_; }

  private:
    int reopened_ = 0;
    int recent_ = 0;  // crashes since the window of repeated crashes last began
    std::optional<Clock::time_point> window_start_;
};

// The script the backend injects before the page's own after a reopening: it leaves
// window.__TAVELLE_REOPENED__ = {"count": n, "repeated": bool} for the page to read.
std::string reopened_script(const PageRecovery::Reopen& reopen);

}  // namespace tavelle::shell
