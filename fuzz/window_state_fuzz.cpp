// The window state file: arbitrary text. An entry it reads has sizes within bounds; written back
// under its label (keeping the file's other entries) it reads the same, and writing another
// label's entry leaves it as it was. The same text as the display's GL renderer name: software
// or not, and the CPU draws exactly for a software or missing renderer.
#include "fuzz_check.hpp"
#include "shell/page_recovery.hpp"
#include "shell/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    using namespace tavelle::shell;
    const auto text = fuzz::text_of(data, size);
    const bool software = is_software_renderer(text);
    check((choose_rendering(std::string(text), std::nullopt) == Rendering::Cpu) ==
          (software || text.empty()));
    auto state = parse_window_state(text, "main");
    if (!state) {
        check(!state.error().empty());
        return 0;
    }
    check(state->width >= 0 && state->width <= kMaxWindowSide);
    check(state->height >= 0 && state->height <= kMaxWindowSide);
    auto written = serialize_window_state(*state, "main", text);
    auto reread = parse_window_state(written, "main");
    check(reread && *reread == *state);
    auto other = serialize_window_state(WindowState{.width = 800, .height = 600}, "other", text);
    auto kept = parse_window_state(other, "main");
    check(kept && *kept == *state);
    return 0;
}
