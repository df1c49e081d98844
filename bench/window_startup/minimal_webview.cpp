// The least a WebKitGTK program does to show the program's main page: one window, one view,
// the embedded pages answered on the same scheme. It writes "LOADED" at the view's
// load-finished signal.
#include "context/asset_lookup.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

// Answers every orvane: request from the embedded assets by path. An unknown path finishes the
// request with G_IO_ERROR_NOT_FOUND.
void serve(WebKitURISchemeRequest* request, gpointer) {
    auto served = orvane::context::serve_asset(webkit_uri_scheme_request_get_path(request));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        // finish_error does not take the GError, so it is freed right after.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, and the stream keeps its own reference. That lets both local
    // references go once the request is finished.
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    const std::string type(served->content_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(served->body.size()),
                                     type.c_str());
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "orvane", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // As a secure, CORS-enabled scheme, pages loaded from orvane: are not treated as insecure
    // content.
    webkit_security_manager_register_uri_scheme_as_secure(security, "orvane");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvane");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1366, 850);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    // load-changed fires for several load events, and only WEBKIT_LOAD_FINISHED prints.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::printf("LOADED\n");
                             // Flushing lets a process reading a pipe see the marker at once.
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    // Closing the window ends gtk_main, so main returns 0.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvane://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
