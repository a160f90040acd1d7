// The window on Linux: a GTK 3 window holding a WebKitGTK web view that shows the page from the
// tavelle: scheme and talks to the core through the bridge.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/core_texts.hpp"
#include "shell/bridge.hpp"
#include "shell/geometry.hpp"
#include "shell/options.hpp"
#include "shell/page_source.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace tavelle::shell {

// The bridge and test-hook scripts, built in from bridge.js and test_hooks.js.
std::span<const EmbeddedFile> embedded_shell_scripts();

namespace {

using nlohmann::json;

// Each change of the window restarts this delay, so dragging an edge writes the state file once,
// after the movement has paused, and not for every step.
constexpr guint kStateSaveDelayMs = 500;
// Counted over the whole life of the window and not reset by a page that loads well.
constexpr int kMaxPageRestarts = 3;

// The view points into the embedded data and promises no terminating zero, so callers copy it into
// a std::string before they ask for a C string. An unknown name gives an empty view, which ends up
// as an empty script.
std::string_view shell_script(std::string_view name) {
    for (const auto& file : embedded_shell_scripts())
        if (file.path == name)
            return {reinterpret_cast<const char*>(file.data.data()), file.data.size()};
    return {};
}

// Deleter for smart pointers that own one GObject reference. The pointer handed over must already
// carry that reference, because nothing here adds one.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Runs `fn` on the GTK main thread: at once when called there, else from the main loop.
template <typename Fn>
void on_main_thread(Fn fn) {
    // The C callback carries a single pointer, so the callable moves to the heap. The destroy
    // notification deletes it after the run, both when it ran at once and when the main loop ran
    // it later.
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
void print_hook(const json& line) {
    // Broken UTF-8 is replaced because dump would throw on it. The newline joins the text before
    // the write and the flush follows at once: standard output into a pipe is buffered, and a
    // reader waiting for the line would otherwise wait on.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// This is the complete list of what may be handed to the desktop; for other schemes, such as file
// or javascript, the answer is false and decide_policy refuses them. The comparison is exact, so
// the scheme must arrive in lower case.
bool is_external_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

class GtkShell;

// Lives as long as the window; replies and events that arrive after it is gone are dropped.
struct Liveness {
    // Set to null by run() after the main loop ends. Callbacks hold a weak_ptr to this struct and
    // test both the lock and this pointer, which covers a shell that has stopped as well as one
    // that has been deleted.
    GtkShell* shell = nullptr;
};

// Ties one GTK window, its web view and the core together for a single run(). GTK signals, page
// messages and timers arrive on the main thread, and the members are used there without a lock.
// Answers and events from other threads touch no member: they carry a weak Liveness, hop over with
// on_main_thread and check it there. A page call travels from on_message to run_window_command or
// the core, and its answer returns through the Deliver made for that message.
class GtkShell final : public Shell {
  public:
    // Blocks until the window is destroyed. Both arguments are kept as plain pointers, so they
    // must outlive the call.
    int run(CoreLink& core, const WindowOptions& options) override;

  private:
    // Window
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

    // Web view
    void build_web_view();
    void serve(WebKitURISchemeRequest* request);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void open_externally(const std::string& uri);
    void print_to_file(WebKitPrintOperation* operation);

    // Bridge
    // Hands an answer to the page; runs on the main thread while the window lives. `id` is the
    // call's number, unknown when the message could not be read.
    using Deliver =
        std::function<void(std::optional<std::uint64_t> id, const CoreLink::Result& result)>;
    void on_message(JSCValue* value, Deliver deliver);
    void run_window_command(WindowCommand command, CoreLink::Reply reply);
    void on_test_hook_report(JSCValue* value);
    void on_test_hook_input(const std::string& line);
    void run_script(const std::string& script);

    CoreLink* core_ = nullptr;
    const WindowOptions* options_ = nullptr;
    // The lasting strong reference; callbacks take a strong one just for the moment they run, so a
    // queued answer cannot keep the struct alive.
    std::shared_ptr<Liveness> alive_;
    // Owned by GTK, not by this object. on_destroy sets it and view_ to null, and later code tests
    // for that before it uses them.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // The width and height are those of the normal window even while it is maximised or
    // full-screen; the two flags follow the window's present state. This is what gets written to
    // the state file.
    WindowState state_;
    // Source id of the pending save, 0 when none is scheduled. It must go back to 0 whenever the
    // source ends, or a later g_source_remove would name a source that is gone.
    guint save_timer_ = 0;
    // Holds back saving until the window has been shown, so the events of setting it up do not
    // overwrite the stored state.
    bool shown_ = false;
    int page_restarts_ = 0;

    // The last button press on the web view, kept because a window drag must name the button, the
    // root position and the time of the press that began it, while the page's request for the drag
    // arrives later as a message. `held` ends with the release of that button or with the start of
    // a drag.
    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
        bool held = false;
    } press_;
};

// ---------------------------------------------------------------------------------------------
// Running

int GtkShell::run(CoreLink& core, const WindowOptions& options) {
    core_ = &core;
    options_ = &options;
    alive_ = std::make_shared<Liveness>(Liveness{this});
    loop_ = g_main_loop_new(nullptr, FALSE);

    // The order matters: build_web_view puts its view into the window made here, and restore_state
    // sets that window's size. fit_and_show comes later, so that it measures the restored size and
    // not the default one.
    build_window();
    build_web_view();
    restore_state();

    std::weak_ptr<Liveness> weak = alive_;
    // The payload stays an ordered object all the way to the page: keys in the order written.
    const auto listener =
        core.listen([weak](std::string_view event, const nlohmann::ordered_json& payload) {
            // The script is built on the thread that emits the event, because `event` is a view
            // and `payload` a reference that need not outlast this call. Just the finished string
            // crosses to the main thread.
            std::string script = event_script(event, payload);
            on_main_thread([weak, script = std::move(script)] {
                if (auto alive = weak.lock(); alive && alive->shell)
                    alive->shell->run_script(script);
            });
        });

    GIOChannel* input = nullptr;
    guint input_watch = 0;
    if (options.test_hooks) {
        // Descriptor 0 is standard input. Reading it from the main loop means that test lines are
        // handled between GTK events, on the same thread as everything else.
        input = g_io_channel_unix_new(0);
        input_watch = g_io_add_watch(
            input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](GIOChannel* channel, GIOCondition condition, gpointer self) -> gboolean {
                // Input is tried before a hang-up is acted on: when both conditions arrive
                // together, a line still in the pipe is read and handled first.
                if (condition & G_IO_IN) {
                    gchar* line = nullptr;
                    gsize length = 0;
                    const auto status =
                        g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
                    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
                        // The line still carries its newline, which the JSON parser skips as white
                        // space.
                        static_cast<GtkShell*>(self)->on_test_hook_input(std::string(line, length));
                        g_free(line);
                        return G_SOURCE_CONTINUE;
                    }
                    g_free(line);
                    // No full line is there yet, so the watch stays. End of file and read errors
                    // fall through to its removal.
                    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
                }
                return G_SOURCE_REMOVE;  // end of input: the tests stopped talking
            },
            this);
    }

    // Loading goes on in the background: the page's requests reach serve() once the main loop
    // below runs, by which time the window has been fitted and shown.
    webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
    fit_and_show();

    g_main_loop_run(loop_);

    // Listening ends first, so that the core stops handing over new events, and then the shell
    // pointer is cleared, so that events and answers already queued find nothing to act on.
    core.unlisten(listener);
    if (input_watch != 0) g_source_remove(input_watch);
    if (input != nullptr) g_io_channel_unref(input);
    alive_->shell = nullptr;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    if (options.test_hooks) print_hook({{"hook", "exit"}});
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Window

void GtkShell::build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_->title.c_str());
    gtk_widget_set_name(window_, options_->label.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), options_->label.c_str());
    // Without decorations there is no title bar, so the page asks for moving, minimising and
    // closing through the window commands in run_window_command.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_icon_name(GTK_WINDOW(window_), std::string(kAppId).c_str());
    // The size request is the window's minimum size.
    gtk_widget_set_size_request(window_, options_->size.width, options_->size.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), options_->size.width, options_->size.height);

    // The handlers receive `this` as a plain pointer, so the shell must exist for as long as the
    // window can send signals. run() ensures this by staying in its loop until "destroy" has
    // arrived.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
}

void GtkShell::restore_state() {
    // Starting from the configured size gives a later save valid numbers even when no file could
    // be loaded or no configure event came.
    state_ = {options_->size.width, options_->size.height, false, false};
    if (options_->state_file.empty()) return;
    auto loaded = load_window_state(options_->state_file, options_->label);
    if (!loaded) {
        // A first run has no file; anything else is worth a line, never a failure.
        std::error_code ec;
        // The overload with an error code keeps a failed file check from throwing; such a failure
        // counts as no file, and the message is left out.
        if (std::filesystem::exists(options_->state_file, ec))
            fmt::print(stderr, "tavelle-wizard: ignoring the window state: {}\n", loaded.error());
        return;
    }
    state_ = *loaded;
    // A stored size below the minimum is raised one side at a time: with a minimum of 900 by 600,
    // a stored 800 by 700 becomes 900 by 700.
    state_.width = std::max(state_.width, options_->size.width);
    state_.height = std::max(state_.height, options_->size.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), state_.width, state_.height);
    // Both requests are made before the window is shown and GTK applies them when it appears. The
    // default size set above stays the one the window returns to when it leaves these states.
    if (state_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (state_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
}

// Measures window and monitor, lets fit_window decide and applies its answer before the window
// appears. GTK counts in logical pixels and fit_window in physical ones, so values are multiplied
// by the scale on the way in and divided by it on the way out.
void GtkShell::fit_and_show() {
    GtkWindow* window = GTK_WINDOW(window_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);

    FitInput input;
    // Before the window is on screen its state and position cannot be read: it counts as a
    // normal window at an unknown place.
    if (gdk_window != nullptr && gtk_widget_get_mapped(window_)) {
        const GdkWindowState state = gdk_window_get_state(gdk_window);
        if (state & GDK_WINDOW_STATE_FULLSCREEN)
            input.mode = WindowMode::Fullscreen;
        else if (state & GDK_WINDOW_STATE_MAXIMIZED)
            input.mode = WindowMode::Maximized;
    }
    GdkMonitor* monitor = nullptr;
    if (gdk_window != nullptr) monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    // The monitor under the window is best, then the primary one, then the first in the list. The
    // primary can be null, as on Wayland. With no monitor at all input.monitor stays empty and
    // fit_window changes nothing.
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);

    int scale = 1;
    if (monitor != nullptr) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        input.monitor =
            MonitorInfo{{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                        static_cast<double>(scale)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    input.outer = {width * scale, height * scale};
    if (gdk_window != nullptr && gtk_widget_get_mapped(window_)) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window, &x, &y);
        input.position = Point{x * scale, y * scale};
    }

    // At scale 2 a 1920 by 1080 monitor enters as 3840 by 2160, and a 1000 by 1200 window as 2000
    // by 2400. The taskbar reserve takes 96, so the usable height is 2064. The window shrinks to
    // 2000 by 2064 and moves to (920, 48), which GTK receives as 1000 by 1032 at (460, 24).
    const FitResult fit = fit_window(input);
    if (fit.resize)
        gtk_window_resize(window, fit.resize->width / scale, fit.resize->height / scale);
    if (fit.move) gtk_window_move(window, fit.move->x / scale, fit.move->y / scale);

    gtk_widget_show_all(window_);
    gtk_window_present(window);
    // From here on schedule_state_save accepts changes; those handled during the set-up above were
    // dropped.
    shown_ = true;
    if (options_->test_hooks) {
        // Read again because the values from before the fit no longer hold when it resized the
        // window.
        gtk_window_get_size(window, &width, &height);
        print_hook({{"hook", "shown"}, {"width", width}, {"height", height}});
    }
}

void GtkShell::schedule_state_save() {
    if (!shown_ || options_->state_file.empty()) return;
    // A pending save is replaced, not added to: changes at 0, 200 and 400 ms lead to one write at
    // about 900 ms.
    if (save_timer_ != 0) g_source_remove(save_timer_);
    save_timer_ = g_timeout_add(
        kStateSaveDelayMs,
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            // The id is cleared before the save, because save_state_now would otherwise remove the
            // very source that is being dispatched. Returning G_SOURCE_REMOVE ends it afterwards.
            shell->save_timer_ = 0;
            shell->save_state_now();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Reached from the delay timer and from on_destroy. The second case may come while a save is still
// pending; cancelling it writes the state once and leaves no timer that fires after the window is
// gone.
void GtkShell::save_state_now() {
    if (save_timer_ != 0) {
        g_source_remove(save_timer_);
        save_timer_ = 0;
    }
    if (options_->state_file.empty()) return;
    // state_ follows the configure and window-state events: by the time the window is being
    // destroyed GTK has hidden it and no longer reports its size.
    if (auto saved = save_window_state(options_->state_file, options_->label, state_); !saved)
        fmt::print(stderr, "tavelle-wizard: cannot remember the window size: {}\n", saved.error());
    else if (options_->test_hooks)
        print_hook({{"hook", "state-saved"},
                    {"width", state_.width},
                    {"height", state_.height},
                    {"maximized", state_.maximized},
                    {"fullscreen", state_.fullscreen}});
}

// FALSE lets GTK go on to destroy the window, which leads to on_destroy and the end of the loop;
// TRUE stops the request there and the window stays open. The core is asked anew at each request.
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The core emits close-blocked to every listener, the page included, when it refuses.
    const bool allowed = self->core_->allow_close();
    if (self->options_->test_hooks) print_hook({{"hook", "close-request"}, {"allowed", allowed}});
    return allowed ? FALSE : TRUE;
}

// The state is saved first, while everything it needs is in place. Clearing the two pointers turns
// a late run_script or a queued destroy into a no-op, and quitting the loop lets run() continue
// with its clean-up.
void GtkShell::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->shown_) self->save_state_now();
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->loop_ != nullptr) g_main_loop_quit(self->loop_);
}

gboolean GtkShell::on_configure(GtkWidget* widget, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The size to come back to is the normal one: a maximised or full-screen size belongs to
    // the monitor.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    const GdkWindowState state =
        gdk_window != nullptr ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
    if (gtk_widget_get_mapped(widget) &&
        (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0 &&
        event->configure.width > 0 && event->configure.height > 0) {
        // With a normal size of 1000 by 700, maximising on a 1920 by 1080 monitor leaves 1000 by
        // 700 here, so the next start can open maximised and still know the size to return to.
        self->state_.width = event->configure.width;
        self->state_.height = event->configure.height;
    }
    // A pure move also lands here and restarts the delay, although the position is not part of the
    // stored state.
    self->schedule_state_save();
    // FALSE passes the event on to GTK's own handler, which lays out the window's content for the
    // new size.
    return FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The event carries the complete new state, so both flags are computed afresh and a left state
    // clears its flag without a case of its own.
    self->state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->state_.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->schedule_state_save();
    return FALSE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    // A double click sends a second plain press and then an extra double-click event. The plain
    // presses are enough here, and the extra event is left out.
    if (event->type == GDK_BUTTON_PRESS) {
        auto& press = static_cast<GtkShell*>(data)->press_;
        press = {event->button, event->x_root, event->y_root, event->time, true};
    }
    // The press is just noted: FALSE lets the web view handle the click as usual, and the same
    // holds for the release below.
    return FALSE;
}

gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& press = static_cast<GtkShell*>(data)->press_;
    if (event->button == press.button) press.held = false;
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Web view

void GtkShell::build_web_view() {
    // The web view keeps its own data (storage, caches) with the program's other files.
    const auto data_dir = options_->state_file.empty()
                              ? std::filesystem::path()
                              : options_->state_file.parent_path() / "webview";
    // Without a state file there is no directory to keep things in, so the ephemeral manager holds
    // the page's storage in memory and it is gone when the program ends.
    WebKitWebsiteDataManager* data_manager =
        data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new(
                               "base-data-directory", (data_dir / "data").c_str(),
                               "base-cache-directory", (data_dir / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context holds its own reference to the manager, so the local one can go. The content
    // manager and the context are released in the same way once the view holds them.
    g_object_unref(data_manager);
    // This model is meant for showing local documents and keeps caching to a minimum, in line with
    // the no-store header that serve() sends.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // Must be registered before run() loads the start page, since the web view has no handler of
    // its own for this scheme.
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<GtkShell*>(self)->serve(request);
        },
        this, nullptr);
    // As a secure scheme the page is treated like one from https, so features limited to secure
    // contexts work. As a CORS-enabled one it can be the target of cross-origin requests from
    // scripts.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kPageScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at the start of the document, the bridge is in place before the page's own scripts
    // run. Frames inside the page do not receive it, because injection is limited to the top
    // frame.
    const std::string bridge(shell_script("bridge.js"));
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // In both branches the signal is connected before the channel is registered, so no message can
    // arrive while there is still nobody to take it.
    const std::string channel(kBridgeChannel);
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    // The message's own reply settles the page's promise.
    g_signal_connect(
        content, ("script-message-with-reply-received::" + channel).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer self) -> gboolean {
            // WebKit lends the reply for the length of this handler, while the core may answer
            // much later. The extra reference belongs to the shared_ptr, which the copyable
            // Deliver can hold and which drops it with the last copy.
            webkit_script_message_reply_ref(reply);
            std::shared_ptr<WebKitScriptMessageReply> reply_ref(reply,
                                                                webkit_script_message_reply_unref);
            // Kept for the same reason: the answer is turned into a JavaScript string later, and
            // that needs the context the message came from.
            std::shared_ptr<JSCContext> context(
                JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), GObjectUnref{});
            static_cast<GtkShell*>(self)->on_message(
                value,
                [reply_ref, context](std::optional<std::uint64_t>, const CoreLink::Result& result) {
                    JSCValue* js =
                        jsc_value_new_string(context.get(), encode_reply(result).c_str());
                    webkit_script_message_reply_return_value(reply_ref.get(), js);
                    g_object_unref(js);
                });
            // TRUE tells WebKit that the message has been taken over and that its reply may follow
            // after the handler returns.
            return TRUE;
        }),
        this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                           nullptr);
#else
    // Older web views cannot answer a message: the answer is settled by id through a script.
    g_signal_connect(
        content, ("script-message-received::" + channel).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
            // The plain pointer may be captured below because on_message calls the deliver
            // function on the main thread, after checking that Liveness still names this shell.
            auto* shell = static_cast<GtkShell*>(self);
            shell->on_message(
                webkit_javascript_result_get_js_value(message),
                [shell](std::optional<std::uint64_t> id, const CoreLink::Result& result) {
                    // A message that could not be read has no id to settle, so its answer is
                    // dropped here.
                    if (id) shell->run_script(resolve_script(*id, result));
                });
        }),
        this);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
#endif

    if (options_->test_hooks) {
        const std::string hooks(shell_script("test_hooks.js"));
        WebKitUserScript* hook_script =
            webkit_user_script_new(hooks.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, hook_script);
        webkit_user_script_unref(hook_script);
        const std::string hook_channel(kTestHookChannel);
        g_signal_connect(content, ("script-message-received::" + hook_channel).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self) {
                             static_cast<GtkShell*>(self)->on_test_hook_report(
                                 webkit_javascript_result_get_js_value(result));
                         }),
                         this);
        webkit_user_content_manager_register_script_message_handler(content, hook_channel.c_str());
    }

    // The context and the content manager can be given to a web view just at its construction,
    // hence g_object_new with properties. The new view starts with a floating reference, which the
    // container takes over at the end of this function; from then on the window owns it.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_->developer);

    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                         return static_cast<GtkShell*>(self)->decide_policy(decision, type);
                     }),
                     this);
    // No "Reload" or "Back" menu in the finished program; the inspector's menu for developers.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self) -> gboolean {
                         return static_cast<GtkShell*>(self)->options_->developer ? FALSE : TRUE;
                     }),
                     this);
    // window.print() goes through the web view's print signal, whose default handler shows the
    // desktop's print dialog over this window ("Print to File" there gives a PDF). The desktop
    // tests cannot answer a dialog: with their hooks on they may name a PDF file instead.
    if (!options_->print_to.empty())
        g_signal_connect(view_, "print",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* operation,
                                        gpointer self) -> gboolean {
                             // Returning TRUE after this call ends the signal before the default
                             // handler can open its dialog.
                             static_cast<GtkShell*>(self)->print_to_file(operation);
                             return TRUE;
                         }),
                         this);
    // Connected to the view and not to the window, because the view fills the window and receives
    // the clicks on the page, including those on the area the page uses for dragging.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    // A crashed page process would leave the window blank: load the page again, a few times.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         // The counter goes 0, 1, 2 through the first three endings and each loads
                         // the page again; at the fourth it is 3 and the window is left as it is.
                         // The limit stops a page that crashes on loading from restarting for
                         // ever.
                         const bool reload = shell->page_restarts_ < kMaxPageRestarts;
                         fmt::print(stderr, "tavelle-wizard: the page's process ended ({}){}\n",
                                    reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                        ? "out of memory"
                                        : "crashed",
                                    reload ? "; loading the page again" : "");
                         if (shell->options_->test_hooks)
                             print_hook({{"hook", "web-process-terminated"},
                                         {"reason", static_cast<int>(reason)}});
                         if (reload) {
                             ++shell->page_restarts_;
                             webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
                         }
                     }),
                     this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// Answers one request of the page's own scheme. A refused address, a failed read and a file all
// end in the same response code below, so every path finishes the request and the page is not left
// waiting.
void GtkShell::serve(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    int status = 200;
    std::string body;
    std::string_view mime = "text/plain";
    auto path = page_path_from_uri(uri);
    if (!path) {
        status = 403;
        body = path.error();
    } else if (auto bytes = options_->page->read(*path); !bytes) {
        // Kinds other than these two become 500. The message of the error is the body, sent as
        // plain text because mime keeps its first value.
        status = bytes.error().kind == PageError::NotFound    ? 404
                 : bytes.error().kind == PageError::Forbidden ? 403
                                                              : 500;
        body = bytes.error().message;
    } else {
        body = std::move(*bytes);
        mime = mime_type_for(*path);
    }
    if (status != 200) fmt::print(stderr, "tavelle-wizard: {}: {}\n", uri, body);

    // The stream may be read after this function has returned, so the body moves to the heap and
    // GBytes points into it without a copy. The free function deletes the string when the last
    // reference to the bytes is gone.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    // The response takes ownership of the headers when they are set below, which is why they are
    // not released here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // These headers go out with error bodies too, so the content policy holds for whatever the
    // page receives. With nosniff the web view must take the type from mime and not guess it from
    // the bytes.
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Decides where a navigation may lead; TRUE means that the decision was made here. A plain click
// on an https link is refused and the page stays, a click with Ctrl opens the link on the desktop,
// and a link within the page's own scheme is followed in place.
gboolean GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // This test must come before the cast: a response decision is of another type and has no
    // navigation action to read.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    const std::string scheme = uri_scheme(uri);

    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    // A click with the middle button, number 2, counts as a modifier, since it commonly asks for a
    // new tab or window.
    const bool with_modifier = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                             GDK_SUPER_MASK | GDK_META_MASK)) != 0 ||
                               webkit_navigation_action_get_mouse_button(action) == 2;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

    // The page's own scheme is let through in this window alone. Asked for in a new window it is
    // not external either, so it ends up refused below.
    if (scheme == kPageScheme && !new_window) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Links for the outside world go to the desktop's own handler when the page opens them in a
    // new window or they are clicked with a modifier key; nothing else leaves the page.
    if (is_external_scheme(scheme) && (new_window || with_modifier) &&
        webkit_navigation_action_is_user_gesture(action)) {
        open_externally(uri);
    } else if (is_external_scheme(scheme) && new_window) {
        open_externally(uri);
    } else if (options_->test_hooks) {
        print_hook({{"hook", "navigation-refused"}, {"uri", uri}});
    }
    // Reached by refused links and by those opened on the desktop alike: in both cases the web
    // view itself must not leave its page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShell::open_externally(const std::string& uri) {
    if (options_->test_hooks) {
        // The tests' desktop has no handlers; say what would have been opened.
        print_hook({{"hook", "open-externally"}, {"uri", uri}});
        return;
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri.c_str(), GDK_CURRENT_TIME, &error)) {
        fmt::print(stderr, "tavelle-wizard: cannot open {}: {}\n", uri,
                   error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// The file a test print goes to, kept on its operation.
const char* print_file(WebKitPrintOperation* operation) {
    // The string belongs to the operation's own data, so the pointer must not be freed and holds
    // as long as the operation does.
    return static_cast<const char*>(g_object_get_data(G_OBJECT(operation), "tavelle-print-file"));
}

// Test hooks only: prints what the page asked to print into options_->print_to as a PDF, on
// A4 like the sheet, with no dialog, and reports {"hook": "printed"} or {"hook": "print-failed"}.
void GtkShell::print_to_file(WebKitPrintOperation* operation) {
    const std::string file = options_->print_to.string();
    // Captures the local file name by reference, so it serves failures found before this function
    // returns. The signal handlers below run later and read the name from the operation instead.
    auto fail = [&file](std::string_view why) {
        print_hook({{"hook", "print-failed"}, {"file", file}, {"error", why}});
    };

    // The file printer's name follows the desktop's language: find it by its backend.
    std::string printer;
    // The last argument makes the search wait until it is done, so the pointer to the local string
    // stays valid for the callback. Returning TRUE there stops at the first match; with no match
    // the name stays empty.
    gtk_enumerate_printers(
        [](GtkPrinter* candidate, gpointer data) -> gboolean {
            const std::string_view backend = G_OBJECT_TYPE_NAME(gtk_printer_get_backend(candidate));
            if (backend != "GtkPrintBackendFile") return FALSE;
            *static_cast<std::string*>(data) = gtk_printer_get_name(candidate);
            return TRUE;
        },
        &printer, nullptr, TRUE);
    if (printer.empty()) return fail("no \"Print to File\" printer");

    GError* error = nullptr;
    // The print setting wants a URI. The conversion fails for a relative path, which is then
    // reported like any other failed print.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) {
        fail(error != nullptr ? error->message : "not a file name");
        g_clear_error(&error);
        return;
    }
    std::unique_ptr<GtkPrintSettings, GObjectUnref> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), printer.c_str());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
    std::unique_ptr<GtkPageSetup, GObjectUnref> page(gtk_page_setup_new());
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size_and_default_margins(page.get(), a4);
    gtk_paper_size_free(a4);
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_set_page_setup(operation, page.get());

    // "failed" comes before "finished": a failed print reports once, as failed.
    g_object_set_data_full(G_OBJECT(operation), "tavelle-print-file", g_strdup(file.c_str()),
                           g_free);
    // Neither handler uses the shell: what they need lies on the operation, so they still report
    // when the window has closed in the meantime.
    g_signal_connect(
        operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* failure, gpointer) {
            // Leaves a mark on the operation for the "finished" handler, which runs after a
            // failure too and would otherwise report the same print as done.
            g_object_set_data(G_OBJECT(op), "tavelle-print-failed", GINT_TO_POINTER(1));
            print_hook({{"hook", "print-failed"},
                        {"file", print_file(op)},
                        {"error", failure != nullptr ? failure->message : ""}});
        }),
        nullptr);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                         if (g_object_get_data(G_OBJECT(op), "tavelle-print-failed") != nullptr)
                             return;
                         print_hook({{"hook", "printed"}, {"file", print_file(op)}});
                     }),
                     nullptr);
    // Starts the print without a dialog and does not wait for it; the outcome arrives through the
    // two signals connected above.
    webkit_print_operation_print(operation);
}

// ---------------------------------------------------------------------------------------------
// Bridge

void GtkShell::on_message(JSCValue* value, Deliver deliver) {
    // The answer may come from another thread and after the window is gone: it is handed over
    // on the main thread, and only while the window lives.
    auto shared_deliver = std::make_shared<Deliver>(std::move(deliver));
    // Makes the Reply for one message. The test-hook flag is copied into it because the reply may
    // run on another thread, where options_ must not be read through the shell. The deliver
    // function sits behind a shared_ptr so that each copy of the Reply refers to the same one.
    auto reply_for = [weak = std::weak_ptr<Liveness>(alive_), shared_deliver,
                      hooks = options_->test_hooks](std::optional<std::uint64_t> id,
                                                    std::string cmd) -> CoreLink::Reply {
        return [weak, shared_deliver, hooks, id, cmd = std::move(cmd)](CoreLink::Result result) {
            // Stays null when the hooks are off, and the main-thread part takes that as the sign
            // to print nothing.
            json hook;
            if (hooks) {
                hook = {{"hook", "reply"}, {"cmd", cmd}, {"ok", result.has_value()}};
                if (result)
                    hook["value"] = *result;
                else
                    hook["error"] = result.error();
            }
            // When the core answers on the main thread this runs at once, so an answer can reach
            // the page before on_message has returned.
            on_main_thread(
                [weak, shared_deliver, id, hook = std::move(hook), result = std::move(result)] {
                    auto alive = weak.lock();
                    if (!alive || alive->shell == nullptr) return;
                    if (!hook.is_null()) print_hook(hook);
                    (*shared_deliver)(id, result);
                });
        };
    };

    // Only the wizard's own page may call; the web view never leaves it, but check anyway.
    const char* page_uri = webkit_web_view_get_uri(view_);
    if (page_uri == nullptr || uri_scheme(page_uri) != kPageScheme) {
        reply_for(std::nullopt,
                  "")(std::unexpected(std::string(texts::kForeignPage)));
        return;
    }
    // Checked before the conversion below, which would turn a number or an object into some text
    // and hide that the page sent the wrong type.
    if (!jsc_value_is_string(value)) {
        reply_for(std::nullopt, "")(std::unexpected("bridge message is not text"));
        return;
    }
    gchar* raw = jsc_value_to_string(value);
    auto call = decode_call(raw != nullptr ? raw : "");
    g_free(raw);
    if (!call) {
        reply_for(std::nullopt, "")(std::unexpected(call.error()));
        return;
    }
    if (options_->test_hooks)
        print_hook({{"hook", "call"}, {"cmd", call->cmd}, {"args", call->args}});

    // Made before the call is dispatched, since the reply needs the call's number and name
    // whichever side carries it out.
    CoreLink::Reply done = reply_for(call->id, call->cmd);
    // The prefix alone decides who answers. A name such as "window_resize", which is not in the
    // table, gets an error here and does not reach the core.
    if (is_window_command_name(call->cmd)) {
        const auto command = window_command(call->cmd);
        if (!command) {
            done(std::unexpected(fmt::format("unknown window operation \"{}\"", call->cmd)));
            return;
        }
        run_window_command(*command, std::move(done));
        return;
    }
    // The answer may come during this call or later; either way it takes the path built by
    // reply_for.
    core_->call(call->cmd, call->args, std::move(done));
}

// Runs on the main thread with a live window. Each case calls reply exactly once, since the page's
// promise waits for it.
void GtkShell::run_window_command(WindowCommand command, CoreLink::Reply reply) {
    GtkWindow* window = GTK_WINDOW(window_);
    switch (command) {
        case WindowCommand::Close:
            // Goes through delete-event and so through the close guard, like the window
            // manager's close button.
            reply(json(nullptr));
            // The reply goes out before the close request, while the view that has to receive it
            // is still there.
            gtk_window_close(window);
            return;
        case WindowCommand::Destroy:
            reply(json(nullptr));
            // Destroying the window at once would take the web view away in the middle of its own
            // message signal, so this waits for the main loop. It skips delete-event, and with it
            // the question to the core whether closing is allowed. The window may be gone by the
            // time the callback runs, hence the test inside.
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<GtkShell*>(data);
                    if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
                    return G_SOURCE_REMOVE;
                },
                this);
            return;
        case WindowCommand::Minimize:
            gtk_window_iconify(window);
            reply(json(nullptr));
            return;
        case WindowCommand::ToggleMaximize:
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
            // The change is a request to the window manager: this answer says that it was made,
            // not that the window has changed yet.
            reply(json(nullptr));
            return;
        case WindowCommand::IsMaximized:
            // gboolean is an int, and without the cast the page would receive 1 or 0 in place of
            // true or false.
            reply(json(static_cast<bool>(gtk_window_is_maximized(window))));
            return;
        case WindowCommand::StartDrag:
            // A drag needs the press that started it. If the button was released before the
            // message arrived, the stored position and time are out of date and the request is
            // turned down.
            if (!press_.held) {
                reply(std::unexpected(std::string(texts::kNoMouseButton)));
                return;
            }
            press_.held = false;  // the window manager owns the pointer from here on
            gtk_window_begin_move_drag(window, static_cast<gint>(press_.button),
                                       static_cast<gint>(std::lround(press_.x_root)),
                                       static_cast<gint>(std::lround(press_.y_root)), press_.time);
            reply(json(nullptr));
            return;
    }
}

void GtkShell::run_script(const std::string& script) {
    // Scripts can still be asked for after on_destroy while the loop is finishing; they are
    // dropped.
    if (view_ == nullptr) return;
    // The null world name selects the page's own script world, where the bridge object lives. With
    // no callback given, the result of the script and an error in it go unnoticed here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::on_test_hook_report(JSCValue* value) {
    gchar* raw = jsc_value_to_string(value);
    json report = json::parse(raw != nullptr ? raw : "", nullptr, false);
    g_free(raw);
    // Text that is not JSON, or JSON that is not an object, is dropped without a line.
    if (report.is_discarded() || !report.is_object()) return;
    // Overwrites a "hook" entry the page may have sent, so its reports cannot pass for the shell's
    // own lines such as "exit" or "reply".
    report["hook"] = "page";
    print_hook(report);
}

// A line from the tests: {"tag": "t1", "invoke": "<command>", "args": {...}} makes the page call
// the command as if its own code did; {"tag": "t2", "rect": "<CSS selector>"} has the page report
// where that element shows.
void GtkShell::on_test_hook_input(const std::string& line) {
    json request = json::parse(line, nullptr, false);
    // The object test comes first because indexing an array or a number by name would throw, and
    // `contains` comes before the index because indexing a missing name would add it.
    const bool invoke =
        request.is_object() && request.contains("invoke") && request["invoke"].is_string();
    const bool rect =
        request.is_object() && request.contains("rect") && request["rect"].is_string();
    if (!invoke && !rect) {
        print_hook({{"hook", "bad-input"}, {"line", line}});
        return;
    }
    // A line without a tag is still carried out, with null in its place.
    const json tag = request.value("tag", json(nullptr));
    // A line that has both "rect" and "invoke" is treated as a rect request and the command is not
    // called.
    if (rect) {
        run_script(fmt::format("window.__TAVELLE_TEST__ && window.__TAVELLE_TEST__.rect({}, {});",
                               to_js_literal(tag), to_js_literal(request["rect"])));
        return;
    }
    // Missing arguments become {}, while an explicit null is passed on as null. Each part goes
    // into the script through to_js_literal, so quotes or brackets in a test line stay data and
    // cannot end the call early.
    const json args = request.value("args", json::object());
    run_script(fmt::format("window.__TAVELLE_TEST__ && window.__TAVELLE_TEST__.invoke({}, {}, {});",
                           to_js_literal(tag), to_js_literal(request["invoke"]),
                           to_js_literal(args)));
}

}  // namespace

// Must run before any other GTK call of the program, on the thread that will later call run(). GTK
// may take its own options out of argc and argv, which is why both are references.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(int& argc, char**& argv) {
    // The application id names the program to the desktop (WM_CLASS, the Wayland app id) and
    // matches its .desktop file.
    g_set_prgname(std::string(kAppId).c_str());
    g_set_application_name(std::string(kWindowTitle).c_str());
    // The names are set before this because GDK derives the window class from the program name
    // while it starts. The check variant returns false when no display can be opened, where
    // gtk_init would end the program, so the caller gets a message to show.
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(display_error_message());
    return std::make_unique<GtkShell>();
}

}  // namespace tavelle::shell
