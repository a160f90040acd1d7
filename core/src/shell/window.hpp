#pragma once
// The window as the rest of the program sees it. No toolkit type appears here: each desktop
// backend (GTK with WebKitGTK on Linux today) implements Shell, and main() only picks one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/geometry.hpp"
#include "shell/page_source.hpp"

namespace tavelle::shell {

// What the window needs from the core. main() connects it to tavelle::App; tests can stand in.
class CoreLink {
  public:
    // Results and event payloads keep the key order the core wrote them in.
    using Result = std::expected<nlohmann::ordered_json, std::string>;
    using Reply = std::function<void(Result)>;
    using EventSink =
        std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

    virtual ~CoreLink() = default;
    // Runs a command; `reply` is called exactly once, possibly later and on another thread.
    virtual void call(std::string_view name, const nlohmann::json& args, Reply reply) = 0;
    // Events reach `sink` on whatever thread emits them.
    virtual std::uint64_t listen(EventSink sink) = 0;
    virtual void unlisten(std::uint64_t id) = 0;
    // The close guard: false keeps the window open (the core tells the page why).
    virtual bool allow_close() = 0;
};

inline constexpr std::string_view kWindowTitle = "Tavelle Kurulum Sihirbazı";
inline constexpr std::string_view kWindowLabel = "main";

struct WindowOptions {
    std::string title{kWindowTitle};
    std::string label{kWindowLabel};
    Size size{1000, 720};              // initial and minimum size, logical pixels
    std::filesystem::path state_file;  // where the size is remembered; empty: not remembered
    std::shared_ptr<PageSource> page;  // the page's files
    bool developer = false;            // page served from a folder: inspector and context menu
    bool test_hooks = false;           // see LaunchOptions::test_hooks
    std::filesystem::path print_to;    // see LaunchOptions::test_print_to; empty: the dialog
};

class Shell {
  public:
    virtual ~Shell() = default;
    // Creates the window hidden, loads the page, fits the window to its monitor, shows it and
    // runs until the window is gone. Returns the program's exit status.
    virtual int run(CoreLink& core, const WindowOptions& options) = 0;
};

// Opens the display; fails with a message naming the display it tried. Takes the toolkit's own
// arguments out of argc/argv.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(int& argc, char**& argv);

}  // namespace tavelle::shell
