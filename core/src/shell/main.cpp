// tavelle-wizard: the setup wizard's desktop program. The core does the work; this file connects
// it to the window.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "lib/paths.hpp"
#include "shell/options.hpp"
#include "shell/page_source.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace {

using namespace tavelle;

// Adapts App to the interface the window talks to, so the shell needs no knowledge of App itself.
// It holds a plain reference and owns nothing, so the App must outlive it.
class AppLink final : public shell::CoreLink {
  public:
    explicit AppLink(App& app) : app_(app) {}

    void call(std::string_view name, const nlohmann::json& args, Reply reply) override {
        app_.call(name, args, std::move(reply));
    }
    std::uint64_t listen(EventSink sink) override { return app_.events().listen(std::move(sink)); }
    void unlisten(std::uint64_t id) override { app_.events().unlisten(id); }
    // Any decision other than Allow comes back as false.
    bool allow_close() override { return decide_close(app_) == CloseDecision::Allow; }

  private:
    App& app_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: adb inherits this environment.
    prepare_process_environment();

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fmt::print("{}", shell::kUsage);
            return 0;
        }
    }

    auto backend = shell::make_gtk_shell(argc, argv);
    if (!backend) {
        fmt::print(stderr, "{}\n", backend.error());
        return 1;
    }

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = shell::parse_launch_options(args);
    if (!options) {
        fmt::print(stderr, "tavelle-wizard: {}\n{}", options.error(), shell::kUsage);
        return 2;
    }

    shell::WindowOptions window;
    window.test_hooks = options->test_hooks;
    if (options->test_print_to) window.print_to = *options->test_print_to;
    if (options->page_dir) {
        window.page = shell::make_folder_page(*options->page_dir);
        window.developer = true;
        fmt::print(stderr, "tavelle-wizard: serving the page from {}\n",
                   options->page_dir->string());
    } else {
        window.page = shell::make_embedded_page(shell::embedded_page_files());
    }

    // A portable folder or the user's XDG folders (lib/paths.hpp); without any the wizard still
    // works: adb comes from PATH and nothing is stored.
    App app(App::Options{.layout = paths::locate_this_program()});
    window.state_file = app.layout().window_state_file().value_or(std::filesystem::path());
    AppLink link(app);
    const int status = (*backend)->run(link, window);
    app.cancel_all();
    return status;
}
