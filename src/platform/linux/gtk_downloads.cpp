// Files the pages save (diagnostics, exports, class information) arrive as downloads of
// embedded-origin blob: addresses. They land in the user's download folder (from
// user-dirs.dirs, else the home folder) under the suggested name, with " (2)" and so on added
// rather than replacing an existing file. Downloads of any other address are cancelled: the
// pages have no other reason to download.
#include "platform/download_target.h"
#include "platform/linux/gtk_shell.h"
#include "platform/window_shell.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::platform {
namespace {

bool is_page_blob(std::string_view uri) {
    const std::string prefix = "blob:" + std::string(k_embedded_origin) + "/";
    return uri.starts_with(prefix);
}

std::filesystem::path download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (special != nullptr && special[0] != '\0') {
        return special;
    }
    return g_get_home_dir();
}

// A dangling link counts as present: the download must not be written through it.
bool present(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return error ? error != std::errc::no_such_file_or_directory
                 : status.type() != std::filesystem::file_type::not_found;
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const std::filesystem::path target =
        unique_download_path(download_folder(), suggested != nullptr ? suggested : "", present);
    if (target.empty()) {
        std::fprintf(stderr, "the download has no free name in the download folder\n");
        webkit_download_cancel(download);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The name was free a moment ago; should it be taken meanwhile the download fails instead
    // of replacing that file.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* raw = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (raw == nullptr || !is_page_blob(raw)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
}

} // namespace

bool is_embedded_blob(std::string_view uri) {
    return is_page_blob(uri);
}

void install_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace orvane::platform
