#pragma once
// The GTK 3 and WebKitGTK backend of Shell, shared by its files: the window and its saved size
// (gtk_window.cpp), the web view, the page's scheme, navigation and a crashed page's reopening
// (gtk_web_view.cpp), printing (gtk_print.cpp), and the page bridge's messages, the window
// commands and the test hooks (gtk_bridge.cpp). What needs no toolkit stands beside window.hpp:
// the state file (window_state.hpp), the messages and commands (bridge.hpp), the fitting
// (geometry.hpp) and the crash policy (page_recovery.hpp).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/page_recovery.hpp"
#include "shell/page_source.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace tavelle::shell {

// The bridge and test-hook scripts, built in from bridge.js and test_hooks.js.
std::span<const EmbeddedFile> embedded_shell_scripts();

namespace gtk {

inline std::string_view shell_script(std::string_view name) {
    for (const auto& file : embedded_shell_scripts())
        if (file.path == name)
            return {reinterpret_cast<const char*>(file.data.data()), file.data.size()};
    return {};
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Runs `fn` on the GTK main thread: at once when called there, else from the main loop.
template <typename Fn>
void on_main_thread(Fn fn) {
    auto* boxed = new Fn(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Fn*>(data); });
}

// Prints one test-hook line on standard output.
inline void print_hook(const nlohmann::json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// How the page is drawn: chosen once at startup, before the core starts its threads, because
// the choice goes to the web processes through the environment.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
struct DrawingChoice {
    Rendering rendering = Rendering::Gpu;
    std::optional<std::string> gl_renderer;
};
DrawingChoice choose_drawing();

class GtkShell;

// Lives as long as the window; replies and events that arrive after it is gone are dropped.
struct Liveness {
    GtkShell* shell = nullptr;
};

class GtkShell final : public Shell {
  public:
    explicit GtkShell(DrawingChoice drawing)
        : rendering_(drawing.rendering), gl_renderer_(std::move(drawing.gl_renderer)) {}
    int run(CoreLink& core, const WindowOptions& options) override;

  private:
    // Window (gtk_window.cpp)
    void build_window();
    void restore_state();
    void fit_and_show();
    void schedule_state_save();
    void save_state_now();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);

    // Web view (gtk_web_view.cpp)
    void build_web_view();
    WebKitWebContext* make_web_context();
    void register_page_scheme(WebKitWebContext* context);
    WebKitUserContentManager* make_content_manager();
    void connect_bridge(WebKitUserContentManager* content);
    void connect_test_hook_channel(WebKitUserContentManager* content);
    void apply_settings();
    void connect_view_signals();
    void load_page();
    void serve(WebKitURISchemeRequest* request);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void open_externally(const std::string& uri);

    // Drawing and a crashed page (gtk_web_view.cpp)
    void report_drawing();
    void set_rendering(Rendering rendering, std::string_view why);
    void on_web_process_terminated(WebKitWebProcessTerminationReason reason);

    // Printing (gtk_print.cpp)
    void print_to_file(WebKitPrintOperation* operation);

    // Bridge and test hooks (gtk_bridge.cpp)
    // Hands an answer to the page; runs on the main thread while the window lives. `id` is the
    // call's number, unknown when the message could not be read.
    using Deliver =
        std::function<void(std::optional<std::uint64_t> id, const CoreLink::Result& result)>;
    void on_message(JSCValue* value, Deliver deliver);
    void run_window_command(WindowCommand command, CoreLink::Reply reply);
    void start_test_hook_input();
    void stop_test_hook_input();
    void on_test_hook_report(JSCValue* value);
    void on_test_hook_input(const std::string& line);
    void run_script(const std::string& script);

    CoreLink* core_ = nullptr;
    const WindowOptions* options_ = nullptr;
    std::shared_ptr<Liveness> alive_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GMainLoop* loop_ = nullptr;
    WindowState state_;
    guint save_timer_ = 0;
    bool shown_ = false;

    PageRecovery recovery_;
    Rendering rendering_ = Rendering::Gpu;
    std::optional<std::string> gl_renderer_;
    WebKitUserContentManager* content_ = nullptr;  // the view's own
    WebKitUserScript* reopened_ = nullptr;         // tells a reopened page so; ours
    guint reopen_timer_ = 0;

    GIOChannel* test_input_ = nullptr;
    guint test_input_watch_ = 0;

    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
        bool held = false;
    } press_;
};

}  // namespace gtk
}  // namespace tavelle::shell
