// The application context the build embeds into the program: the configuration document kept
// whole, the main window entry, the per-window capabilities, the content policy with the
// script digests, the default window icon and the table of embedded web-interface files.
// The definitions are generated at build time by tools/embed_assets; nothing here changes
// while the program runs.
#pragma once

#include "support/bytes.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::context {

// One file of the built web interface, stored Brotli-compressed under its path from the
// build folder's root ("/index.html", "/assets/main-….js").
struct EmbeddedAsset {
    std::string_view path;
    std::string_view content_type;
    ByteView compressed;
    std::uint64_t raw_size;
};

// The configuration's only window; the pet window is created at run time.
struct MainWindowSettings {
    std::string_view label;
    std::string_view title;
    double width;
    double height;
    double min_width;
    double min_height;
    bool resizable;
    bool fullscreen;
    bool center;
    bool visible;
};

// Binds window labels to the shell operations ("core:window:allow-show", …) they may use.
struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> permissions;
};

struct ApplicationIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view update_endpoint; // the shell updater's "latest.json" address
};

// Sorted by path.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const Capability> capabilities();
const MainWindowSettings& main_window_settings();
const ApplicationIdentity& application_identity();
// The configuration document byte for byte (the update feed reads its key from this text).
std::string_view configuration_text();
// The configured policy with script-src extended by "'sha256-…'" for every embedded script.
std::string_view content_policy();
// 32 x 32 RGBA pixels, row by row.
ByteView default_window_icon_rgba();

} // namespace orvane::context
