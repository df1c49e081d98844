// The URL schemes of the shared web context: orvane://localhost/ for the application's own
// pages and the schemes the program registers (petasset), all registered secure and
// CORS-enabled. Responses are finished on the main thread, however late they come.
#include "platform/linux/gtk_shell.h"

#include <cstdio>
#include <libsoup/soup.h>

namespace orvane::platform {
namespace {

// One read of at most this many bytes is made; a longer body keeps only its first 4096 bytes.
constexpr std::size_t k_body_peek_bytes = 4096;

// One heap entry per registered scheme, handed to on_request as user data; the context owns it
// after register_one and frees it through the destroy notify there.
struct SchemeEntry {
    GtkShell* shell;
    SchemeHandler handler; // empty for the embedded pages
};

// The body is copied into GBytes and wrapped in a memory stream. The reply holds its own
// references, so the local ones are dropped at once. The header name is matched
// case-insensitively, so "content-type" also sets the reply's content type, and it is still
// appended with the other headers.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(reply, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

// webview_label stays empty when the requesting view is not one of the shell's windows, for
// example a print window's view.
SchemeRequest read_request(GtkShell& shell, WebKitURISchemeRequest* request) {
    SchemeRequest out;
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (GtkShell::WindowRecord* record = shell.find(view)) {
            out.webview_label = record->label;
        }
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method != nullptr ? method : "GET";
    out.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            out.headers.emplace_back(name, value);
        }
    }
    // Bodies are small form posts at most; the first bytes are enough for every handler,
    // which only needs to know whether there is one.
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[k_body_peek_bytes];
        // A failed read (-1) or an empty body (0) leaves out.body empty; no error is reported to
        // the handler.
        const gssize count = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
        if (count > 0) {
            out.body.assign(buffer, static_cast<std::size_t>(count));
        }
        g_object_unref(body);
    }
    return out;
}

// Embedded pages are answered synchronously inside this call. Handler schemes may answer later and
// from any thread, through the responder.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    GtkShell& shell = *entry->shell;
    if (!entry->handler) {
        // The application's own pages: answered at once from the embedded table.
        const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        // A request for the embedded scheme under another host gets the 404, even when serve_page
        // exists.
        const std::string origin = std::string(k_embedded_origin) + "/";
        const char* path = webkit_uri_scheme_request_get_path(request);
        SchemeResponse response{.status = 404};
        if (uri.starts_with(origin) && shell.config().serve_page) {
            response = shell.config().serve_page(path != nullptr ? path : "/");
        }
        finish(request, response);
        return;
    }
    // The extra reference keeps the request alive after this callback returns. deliver drops it
    // right after finishing the request, so each answer pairs one ref with one unref.
    auto* pending = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    SchemeResponder responder([&shell, pending](SchemeResponse response) {
        auto deliver = [pending, response = std::move(response)] {
            finish(pending, response);
            g_object_unref(pending);
        };
        // A worker's answer is moved, with its response, into a main-thread job. An answer already
        // on the main thread finishes here without queueing.
        if (shell.is_main_thread()) {
            deliver();
            return;
        }
        (void)shell.post_to_main(std::move(deliver));
    });
    try {
        entry->handler(shell, read_request(shell, request), std::move(responder));
    } catch (...) {
        // The responder, dropped with the stack, answers 500.
        std::fprintf(stderr, "scheme handler failed\n");
    }
}

// From here on, WebKit calls on_request with this entry for every request of the scheme.
void register_one(WebKitWebContext* context, const std::string& scheme, SchemeEntry* entry) {
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), on_request, entry,
        [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace

void register_schemes(GtkShell& shell, WebKitWebContext* context) {
    // The empty handler is what on_request tests to choose the embedded-table path over a hook.
    register_one(context, std::string(k_embedded_scheme), new SchemeEntry{&shell, {}});
    for (const auto& [scheme, handler] : shell.hooks().schemes) {
        register_one(context, scheme, new SchemeEntry{&shell, handler});
    }
}

} // namespace orvane::platform
