// The yardstick for bench/window: the least a WebKitGTK window needs to show the wizard's page
// the same way (same size, no frame, centred, the page from the same custom scheme with the same
// headers), with no core and no bridge.
//   bare-webview PAGE_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Points into argv rather than at a copy. main sets it before it registers the scheme, and serve
// joins every requested path to it.
static const char* page_dir;

static void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The path keeps its leading slash, which g_build_filename folds into one separator:
    // "/tmp/page" and "/app.js" give "/tmp/page/app.js".
    if (path == nullptr || path[0] == '\0' || g_strcmp0(path, "/") == 0) path = "/index.html";
    if (strstr(path, "..") != nullptr) return;  // never reached with the page's own links
    gchar* file = g_build_filename(page_dir, path, nullptr);
    gchar* data = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // On failure data stays null and error is set, so this branch frees just the error and the
    // file name.
    if (!g_file_get_contents(file, &data, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    const char* type = g_str_has_suffix(file, ".html")  ? "text/html"
                       : g_str_has_suffix(file, ".js")  ? "text/javascript"
                       : g_str_has_suffix(file, ".css") ? "text/css"
                                                        : "application/octet-stream";
    // The stream takes over data and releases it with g_free when it is finalised; freeing it here
    // as well would be a double free.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                "default-src tavelle:; object-src 'none'");
    soup_message_headers_append(headers, "Content-Type", type);
    // The response takes ownership of headers, so they are not released below, unlike the response
    // and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_free(file);
}

int main(int argc, char** argv) {
    g_set_prgname("bare-webview");
    // GTK removes its own options from argv first, so argc is tested after the call. Without a
    // display the call returns false and the program exits with 1.
    if (!gtk_init_check(&argc, &argv) || argc < 2) return 1;
    page_dir = argv[1];
    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme must be known to the context before the load below, or the page's address has no
    // handler.
    webkit_web_context_register_uri_scheme(context, "tavelle", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "tavelle");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "tavelle");
    GtkWidget* view = webkit_web_view_new_with_context(context);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // The window takes the view's floating reference, so destroying the window releases the view
    // too.
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // "app" is the host part, so serve sees just "/index.html" as the path.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tavelle://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
