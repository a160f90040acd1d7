// The page bridge: the page's calls, routed to the window's own commands or to the core, their
// answers handed back on the main thread, events run as scripts; and the desktop tests' hooks.

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>

#include "lib/core_texts.hpp"
#include "shell/gtk_shell.hpp"

namespace tavelle::shell {
namespace gtk {

using nlohmann::json;

void GtkShell::on_message(JSCValue* value, Deliver deliver) {
    // The answer may come from another thread and after the window is gone: it is handed over
    // on the main thread, and only while the window lives.
    auto shared_deliver = std::make_shared<Deliver>(std::move(deliver));
    auto reply_for = [weak = std::weak_ptr<Liveness>(alive_), shared_deliver,
                      hooks = options_->test_hooks](std::optional<std::uint64_t> id,
                                                    std::string cmd) -> CoreLink::Reply {
        return [weak, shared_deliver, hooks, id, cmd = std::move(cmd)](CoreLink::Result result) {
            json hook;
            if (hooks) {
                hook = {{"hook", "reply"}, {"cmd", cmd}, {"ok", result.has_value()}};
                if (result)
                    hook["value"] = *result;
                else
                    hook["error"] = result.error();
            }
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

    CoreLink::Reply done = reply_for(call->id, call->cmd);
    if (is_window_command_name(call->cmd)) {
        const auto command = window_command(call->cmd);
        if (!command) {
            done(std::unexpected(fmt::format("unknown window operation \"{}\"", call->cmd)));
            return;
        }
        run_window_command(*command, std::move(done));
        return;
    }
    core_->call(call->cmd, call->args, std::move(done));
}

void GtkShell::run_window_command(WindowCommand command, CoreLink::Reply reply) {
    GtkWindow* window = GTK_WINDOW(window_);
    switch (command) {
        case WindowCommand::Close:
            // Goes through delete-event and so through the close guard, like the window
            // manager's close button.
            reply(json(nullptr));
            gtk_window_close(window);
            return;
        case WindowCommand::Destroy:
            reply(json(nullptr));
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
            reply(json(nullptr));
            return;
        case WindowCommand::IsMaximized:
            reply(json(static_cast<bool>(gtk_window_is_maximized(window))));
            return;
        case WindowCommand::StartDrag:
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
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The tests' lines come on standard input, one JSON object a line.
void GtkShell::start_test_hook_input() {
    test_input_ = g_io_channel_unix_new(0);
    test_input_watch_ = g_io_add_watch(
        test_input_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](GIOChannel* channel, GIOCondition condition, gpointer self) -> gboolean {
            if (condition & G_IO_IN) {
                gchar* line = nullptr;
                gsize length = 0;
                const auto status =
                    g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
                if (status == G_IO_STATUS_NORMAL && line != nullptr) {
                    static_cast<GtkShell*>(self)->on_test_hook_input(std::string(line, length));
                    g_free(line);
                    return G_SOURCE_CONTINUE;
                }
                g_free(line);
                if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
            }
            static_cast<GtkShell*>(self)->test_input_watch_ = 0;
            return G_SOURCE_REMOVE;  // end of input: the tests stopped talking
        },
        this);
}

void GtkShell::stop_test_hook_input() {
    if (test_input_watch_ != 0) g_source_remove(test_input_watch_);
    test_input_watch_ = 0;
    if (test_input_ != nullptr) g_io_channel_unref(test_input_);
    test_input_ = nullptr;
}

void GtkShell::on_test_hook_report(JSCValue* value) {
    gchar* raw = jsc_value_to_string(value);
    json report = json::parse(raw != nullptr ? raw : "", nullptr, false);
    g_free(raw);
    if (report.is_discarded() || !report.is_object()) return;
    report["hook"] = "page";
    print_hook(report);
}

// A line from the tests: {"tag": "t1", "invoke": "<command>", "args": {...}} makes the page call
// the command as if its own code did; {"tag": "t2", "rect": "<CSS selector>"} has the page report
// where that element shows.
void GtkShell::on_test_hook_input(const std::string& line) {
    json request = json::parse(line, nullptr, false);
    const bool invoke =
        request.is_object() && request.contains("invoke") && request["invoke"].is_string();
    const bool rect =
        request.is_object() && request.contains("rect") && request["rect"].is_string();
    if (!invoke && !rect) {
        print_hook({{"hook", "bad-input"}, {"line", line}});
        return;
    }
    const json tag = request.value("tag", json(nullptr));
    if (rect) {
        run_script(fmt::format("window.__TAVELLE_TEST__ && window.__TAVELLE_TEST__.rect({}, {});",
                               to_js_literal(tag), to_js_literal(request["rect"])));
        return;
    }
    const json args = request.value("args", json::object());
    run_script(fmt::format("window.__TAVELLE_TEST__ && window.__TAVELLE_TEST__.invoke({}, {}, {});",
                           to_js_literal(tag), to_js_literal(request["invoke"]),
                           to_js_literal(args)));
}

}  // namespace gtk
}  // namespace tavelle::shell
