#include "platform/linux/gtk_shell.h"

namespace orvane::platform {
namespace {

// WebKit frees its own caches (decoded images, the memory cache, compiled code, font data)
// once a process's footprint passes the conservative share of its limit, more once it passes
// the strict share, and kills it never: the window survives the loss of its web process, but a
// classroom must not see its page reload in an ordinary day.
//
// Measured on the system build (private dirty memory of the main window's web process): about
// 180 MiB once the library is shown, about 260 MiB after the first calls and versions, where
// it stays; the pet window's about 80 MiB; the network process about 12 MiB. Each release
// throws away font data that the page then loads again, and in this WebKit every reload maps
// the CJK font file anew (29, then 65 mappings of it after 40 calls with the release running
// every few seconds, against 2 without): a threshold that an ordinary day reaches makes the
// process larger, not smaller. So the conservative share sits at about twice the ordinary
// figure: 1536 MiB × 0.33 ≈ 507 MiB, the strict share 768 MiB.
constexpr guint k_web_limit_mib = 1536;
constexpr double k_web_conservative = 0.33;
constexpr double k_web_strict = 0.5;
// The network process keeps about 12 MiB; its caches are freed past 84 MiB, strictly past 128.
constexpr guint k_network_limit_mib = 256;
constexpr double k_network_conservative = 0.33;
constexpr double k_network_strict = 0.5;
constexpr double k_never_killed = 0;

WebKitMemoryPressureSettings* pressure_settings(guint limit_mib, double conservative,
                                                double strict) {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, strict);
    webkit_memory_pressure_settings_set_kill_threshold(settings, k_never_killed);
    return settings;
}

} // namespace

void bound_network_process_memory() {
    WebKitMemoryPressureSettings* settings =
        pressure_settings(k_network_limit_mib, k_network_conservative, k_network_strict);
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    webkit_memory_pressure_settings_free(settings);
}

WebKitWebContext* new_bounded_web_context(WebKitWebsiteDataManager* data) {
    WebKitMemoryPressureSettings* settings =
        pressure_settings(k_web_limit_mib, k_web_conservative, k_web_strict);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    return context;
}

} // namespace orvane::platform
