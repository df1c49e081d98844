// The opener on GIO: the file's address goes to the application GIO associates with its type
// (from the user's and the system's mimeapps.list), never to xdg-open or a shell.
#include "platform/opener.h"

#include <gio/gio.h>
#include <string>

namespace orvane::platform {

Result<void> open_with_default_app(std::string_view path) {
    const std::string path_z(path);
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path_z.c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string text = error != nullptr ? error->message : k_text_no_default_app;
        g_clear_error(&error);
        return fail(std::move(text));
    }
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) {
        std::string text =
            error != nullptr && error->message != nullptr ? error->message : k_text_no_default_app;
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

Result<void> open_url_in_browser(std::string_view url) {
    const std::string url_z(url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url_z.c_str(), nullptr, &error)) {
        std::string text =
            error != nullptr && error->message != nullptr ? error->message : k_text_no_default_app;
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

} // namespace orvane::platform
