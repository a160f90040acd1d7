// The window on Linux: a GTK 3 window holding a WebKitGTK web view that shows the page from the
// tavelle: scheme and talks to the core through the bridge. This file holds the window itself:
// its run, its size and state remembered between runs, its fitting to the monitor and its close
// guard; the other parts are named in gtk_shell.hpp.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "shell/geometry.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/options.hpp"
#include "shell/window_state.hpp"

namespace tavelle::shell {
namespace gtk {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Running

int GtkShell::run(CoreLink& core, const WindowOptions& options) {
    core_ = &core;
    options_ = &options;
    alive_ = std::make_shared<Liveness>(Liveness{this});
    loop_ = g_main_loop_new(nullptr, FALSE);

    build_window();
    report_drawing();
    build_web_view();
    restore_state();

    std::weak_ptr<Liveness> weak = alive_;
    // The payload stays an ordered object all the way to the page: keys in the order written.
    const auto listener =
        core.listen([weak](std::string_view event, const nlohmann::ordered_json& payload) {
            std::string script = event_script(event, payload);
            on_main_thread([weak, script = std::move(script)] {
                if (auto alive = weak.lock(); alive && alive->shell)
                    alive->shell->run_script(script);
            });
        });

    if (options.test_hooks) start_test_hook_input();

    load_page();
    fit_and_show();

    g_main_loop_run(loop_);

    core.unlisten(listener);
    stop_test_hook_input();
    if (reopen_timer_ != 0) g_source_remove(reopen_timer_);
    reopen_timer_ = 0;
    if (reopened_ != nullptr) webkit_user_script_unref(reopened_);
    reopened_ = nullptr;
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
    if (save_timer_ != 0) g_source_remove(save_timer_);
    save_timer_ = g_timeout_add(
        static_cast<guint>(kStateSaveDelay.count()),
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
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

}  // namespace gtk

std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(int& argc, char**& argv) {
    // The application id names the program to the desktop (WM_CLASS, the Wayland app id) and
    // matches its .desktop file.
    g_set_prgname(std::string(kAppId).c_str());
    g_set_application_name(std::string(kWindowTitle).c_str());
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(display_error_message());
    // Before the core starts its threads: the choice goes into the environment.
    return std::make_unique<gtk::GtkShell>(gtk::choose_drawing());
}

}  // namespace tavelle::shell
