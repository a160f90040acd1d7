// The web view: its context and storage, the page's tavelle: scheme, the bridge's channel, its
// settings and signals, the navigation policy, and what happens when the page's web process
// ends under it (see page_recovery.hpp).

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "lib/core_texts.hpp"
#include "shell/gtk_shell.hpp"

namespace tavelle::shell {
namespace gtk {

using nlohmann::json;

namespace {

bool is_external_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace

void GtkShell::build_web_view() {
    WebKitWebContext* context = make_web_context();
    register_page_scheme(context);
    WebKitUserContentManager* content = make_content_manager();
    connect_bridge(content);
    if (options_->test_hooks) connect_test_hook_channel(content);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, nullptr));
    content_ = content;  // the view holds it from here on
    g_object_unref(content);
    g_object_unref(context);

    apply_settings();
    connect_view_signals();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// The web view keeps its own data (storage, caches) with the program's other files.
WebKitWebContext* GtkShell::make_web_context() {
    const auto data_dir = options_->state_file.empty()
                              ? std::filesystem::path()
                              : options_->state_file.parent_path() / "webview";
    WebKitWebsiteDataManager* data_manager =
        data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new(
                               "base-data-directory", (data_dir / "data").c_str(),
                               "base-cache-directory", (data_dir / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// The page's files come from the program through tavelle:, a secure scheme of its own.
void GtkShell::register_page_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<GtkShell*>(self)->serve(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kPageScheme).c_str());
}

// The bridge's script, run before the page's own in the top frame.
WebKitUserContentManager* GtkShell::make_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge(shell_script("bridge.js"));
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

void GtkShell::connect_bridge(WebKitUserContentManager* content) {
    const std::string channel(kBridgeChannel);
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    // The message's own reply settles the page's promise.
    g_signal_connect(
        content, ("script-message-with-reply-received::" + channel).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer self) -> gboolean {
            webkit_script_message_reply_ref(reply);
            std::shared_ptr<WebKitScriptMessageReply> reply_ref(reply,
                                                                webkit_script_message_reply_unref);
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
            auto* shell = static_cast<GtkShell*>(self);
            shell->on_message(
                webkit_javascript_result_get_js_value(message),
                [shell](std::optional<std::uint64_t> id, const CoreLink::Result& result) {
                    if (id) shell->run_script(resolve_script(*id, result));
                });
        }),
        this);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
#endif
}

void GtkShell::connect_test_hook_channel(WebKitUserContentManager* content) {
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

void GtkShell::apply_settings() {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_->developer);
}

void GtkShell::connect_view_signals() {
    // The window is titled as the page is, in the page's language ("Tavelle Setup Wizard" in
    // English); until the page has a title of its own the window keeps its Turkish one.
    g_signal_connect(view_, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                         const gchar* title = webkit_web_view_get_title(view);
                         if (title == nullptr || *title == '\0') return;
                         gtk_window_set_title(GTK_WINDOW(static_cast<GtkShell*>(self)->window_),
                                              title);
                     }),
                     this);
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
                             static_cast<GtkShell*>(self)->print_to_file(operation);
                             return TRUE;
                         }),
                         this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
                         static_cast<GtkShell*>(self)->on_web_process_terminated(reason);
                     }),
                     this);
}

void GtkShell::load_page() {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
}

// ---------------------------------------------------------------------------------------------
// Drawing and a crashed page

void GtkShell::report_drawing() {
    if (!options_->test_hooks) return;
    print_hook({{"hook", "rendering"},
                {"cpu", rendering_ == Rendering::Cpu},
                {"renderer", gl_renderer_ ? json(*gl_renderer_) : json(nullptr)}});
}

void GtkShell::set_rendering(Rendering rendering, std::string_view why) {
    if (rendering_ == rendering) return;
    rendering_ = rendering;
    // The variable was set at startup, so this changes its value in place: the other threads'
    // reads of the environment never see the array move.
    g_setenv(kCpuRenderingVariable, rendering == Rendering::Cpu ? "1" : "0", TRUE);
    fmt::print(stderr, "tavelle-wizard: drawing the page on the CPU from now on ({})\n", why);
    if (options_->test_hooks)
        print_hook({{"hook", "rendering"}, {"cpu", rendering == Rendering::Cpu}, {"why", why}});
}

// A crashed page process would leave the window blank: the page is loaded again, told that it
// was reopened, and rejoins the run or the screen it was on.
void GtkShell::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
    const PageRecovery::Reopen reopen = recovery_.crashed(PageRecovery::Clock::now());
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                       : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                          : "ended";
    fmt::print(stderr, "tavelle-wizard: the page's process {} ({} time); loading the page again\n",
               what, reopen.reopened);
    if (options_->test_hooks)
        print_hook({{"hook", "web-process-terminated"},
                    {"reason", static_cast<int>(reason)},
                    {"reopened", reopen.reopened},
                    {"repeated", reopen.repeated},
                    {"delayMs", reopen.delay.count()}});
    if (reopen.switch_to_cpu) set_rendering(Rendering::Cpu, "the page's process ended");

    if (content_ != nullptr) {
        if (reopened_ != nullptr) {
            webkit_user_content_manager_remove_script(content_, reopened_);
            webkit_user_script_unref(reopened_);
        }
        const std::string script = reopened_script(reopen);
        reopened_ =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, reopened_);
    }
    if (reopen_timer_ != 0) g_source_remove(reopen_timer_);
    reopen_timer_ = g_timeout_add(
        static_cast<guint>(reopen.delay.count()),
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            shell->reopen_timer_ = 0;
            shell->load_page();
            return G_SOURCE_REMOVE;
        },
        this);
}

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
        status = bytes.error().kind == PageError::NotFound    ? 404
                 : bytes.error().kind == PageError::Forbidden ? 403
                                                              : 500;
        body = bytes.error().message;
    } else {
        body = std::move(*bytes);
        mime = mime_type_for(*path);
    }
    if (status != 200) fmt::print(stderr, "tavelle-wizard: {}: {}\n", uri, body);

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
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    const std::string scheme = uri_scheme(uri);

    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool with_modifier = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                             GDK_SUPER_MASK | GDK_META_MASK)) != 0 ||
                               webkit_navigation_action_get_mouse_button(action) == 2;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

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

// The renderer GTK's own GL gives this display, read from a context on a window that is never
// shown; nullopt when the display has no GL.
std::optional<std::string> probe_gl_renderer() {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 1;
    attributes.height = 1;
    GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
    if (window == nullptr) return std::nullopt;
    std::optional<std::string> renderer;
    GError* error = nullptr;
    GdkGLContext* gl = gdk_window_create_gl_context(window, &error);
    if (gl != nullptr && gdk_gl_context_realize(gl, &error)) {
        gdk_gl_context_make_current(gl);
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            renderer = std::string(name);
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    if (gl != nullptr) g_object_unref(gl);
    gdk_window_destroy(window);
    return renderer;
}

DrawingChoice choose_drawing() {
    DrawingChoice choice;
    choice.gl_renderer = probe_gl_renderer();
    choice.rendering = choose_rendering(choice.gl_renderer, process_env("LIBGL_ALWAYS_SOFTWARE"));
    // WebKitGTK's own switch between its Skia GPU worker and its CPU painting, read by each web
    // process it starts. (Its hardware-acceleration setting "never" leaves the page blank on a
    // software GL.) The operator's own value stands; otherwise it is set either way, so that a
    // later change after a crash only replaces its value.
    if (auto own = process_env(kCpuRenderingVariable)) {
        choice.rendering = *own != "0" ? Rendering::Cpu : Rendering::Gpu;
    } else {
        g_setenv(kCpuRenderingVariable, choice.rendering == Rendering::Cpu ? "1" : "0", TRUE);
    }
    if (choice.rendering == Rendering::Cpu)
        fmt::print(stderr, "tavelle-wizard: drawing the page on the CPU (OpenGL: {})\n",
                   choice.gl_renderer ? *choice.gl_renderer : "none");
    return choice;
}

}  // namespace gtk
}  // namespace tavelle::shell
