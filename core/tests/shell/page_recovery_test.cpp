#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tavelle::shell {
namespace {

using namespace std::chrono_literals;

struct RendererCase {
    const char* renderer;
    bool software;
};

// What glGetString(GL_RENDERER) gives on real computers.
const RendererCase kRenderers[] = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", true},  // Debian 12 without a driver, Xvfb
    {"LLVMPIPE (LLVM 19.1.7, 256 BITS)", true},
    {"softpipe", true},
    {"Software Rasterizer", true},               // Mesa's old swrast
    {"Mesa X11 swrast", true},
    {"SWR (LLVM 12.0.0, 256 bits)", true},
    {"D3D12 (Microsoft Basic Render Driver)", true},  // a WSL or RDP guest without a driver
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
    {"AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
    {"NVIDIA GeForce GTX 1050/PCIe/SSE2", false},
    {"SVGA3D; build: RELEASE;  LLVM;", false},  // VMware's host GPU
    {"virgl (ANGLE (Intel, Mesa Intel(R) Xe Graphics (TGL GT2), OpenGL 4.6))", false},
    {"", false},
    {"llvm\npipe", false},
};

TEST(PageRecovery, SoftwareRenderersAreKnownByTheirNames) {
    for (const auto& c : kRenderers) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
    // A name past the part that is read is no renderer's: only its start counts.
    EXPECT_FALSE(is_software_renderer(std::string(300, 'x') + "llvmpipe"));
}

TEST(PageRecovery, TheCpuDrawsWithoutHardwareGl) {
    const std::optional<std::string> none;
    EXPECT_EQ(choose_rendering(std::string("NVIDIA GeForce GTX 1050/PCIe/SSE2"), none), Rendering::Gpu);
    EXPECT_EQ(choose_rendering(std::string("llvmpipe (LLVM 15.0.6, 256 bits)"), none), Rendering::Cpu);
    EXPECT_EQ(choose_rendering(std::nullopt, none), Rendering::Cpu) << "no GL at all";
    EXPECT_EQ(choose_rendering(std::string(""), none), Rendering::Cpu);
    // The environment's own word for software GL, whatever the renderer says.
    EXPECT_EQ(choose_rendering(std::string("NVIDIA GeForce GTX 1050/PCIe/SSE2"), std::string("1")),
              Rendering::Cpu);
    EXPECT_EQ(choose_rendering(std::string("NVIDIA GeForce GTX 1050/PCIe/SSE2"), std::string("0")),
              Rendering::Gpu);
    EXPECT_EQ(choose_rendering(std::string("NVIDIA GeForce GTX 1050/PCIe/SSE2"), std::string("")),
              Rendering::Gpu);
}

TEST(PageRecovery, EveryCrashReopensThePageFirstAtOnceThenAfterAGrowingPause) {
    PageRecovery recovery;
    const auto t0 = PageRecovery::Clock::time_point{} + 1h;
    // Four crashes in two minutes, as on the shop computer, then more.
    struct Step {
        std::chrono::seconds at;
        std::chrono::milliseconds delay;
        bool repeated;
        bool cpu;
    };
    const Step steps[] = {
        {0s, 0ms, false, true},      {30s, 0ms, false, false},   {60s, 0ms, true, false},
        {90s, 1000ms, true, false},  {91s, 2000ms, true, false}, {92s, 4000ms, true, false},
        {93s, 8000ms, true, false},  {94s, 10000ms, true, false}, {95s, 10000ms, true, false},
    };
    int n = 0;
    for (const auto& step : steps) {
        const auto reopen = recovery.crashed(t0 + step.at);
        ++n;
        EXPECT_EQ(reopen.reopened, n);
        EXPECT_EQ(reopen.delay, step.delay) << "crash " << n;
        EXPECT_EQ(reopen.repeated, step.repeated) << "crash " << n;
        EXPECT_EQ(reopen.switch_to_cpu, step.cpu) << "crash " << n;
    }
    // Long after, a crash is a single one again: at once, not repeated; the count goes on.
    const auto later = recovery.crashed(t0 + 95s + kRepeatedCrashWindow + 1s);
    EXPECT_EQ(later.delay, 0ms);
    EXPECT_FALSE(later.repeated);
    EXPECT_FALSE(later.switch_to_cpu) << "the CPU draws already";
    EXPECT_EQ(later.reopened, n + 1);
}

TEST(PageRecovery, ThePageIsToldItWasReopened) {
    PageRecovery::Reopen reopen;
    reopen.reopened = 3;
    reopen.repeated = true;
    EXPECT_EQ(reopened_script(reopen),
              "window.__TAVELLE_REOPENED__ = Object.freeze({ count: 3, repeated: true });");
}

}  // namespace
}  // namespace tavelle::shell
