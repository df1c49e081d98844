/*
 * Checks that the embedded context matches the program and is complete, then bundles its parts
 * into an `AppContext`. `capability_allows` answers permission questions over the embedded
 * capability list.
 */
#include "context/app_context.h"

#include "context/asset_lookup.h"

#include <algorithm>
#include <fmt/format.h>

namespace orvane::context {
namespace {

constexpr std::string_view k_application_id = "app.orvane.quorvel";
constexpr std::string_view k_required_pages[] = {"/index.html", "/pet-desktop.html"};

// Linear search; the lists are small and unsorted.
bool contains(std::span<const std::string_view> list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

Result<AppContext> build_app_context() {
    const auto& identity = application_identity();
    if (identity.identifier != k_application_id)
        return fail(fmt::format("embedded configuration names another application: {}",
                                identity.identifier));
    // The embedded version must equal the version the program was built with, byte for byte.
    if (identity.version != ORVANE_PROGRAM_VERSION)
        return fail(fmt::format("embedded configuration carries version {}, the program is {}",
                                identity.version, ORVANE_PROGRAM_VERSION));
    const auto& window = main_window_settings();
    // The interface reveals the window itself once it has decided to (a background start of a
    // bound classroom stays in the tray); a window the shell shows at once would defeat that.
    if (window.label != "main" || window.visible)
        return fail("embedded configuration has no hidden main window");
    for (auto page : k_required_pages)
        if (find_asset(page) == nullptr)
            return fail(fmt::format("embedded web interface lacks {}", page));
    auto icon = default_window_icon_rgba();
    // 32 × 32 pixels at four bytes each (RGBA) is 4096 bytes; any other length fails.
    if (icon.size() != 32 * 32 * 4)
        return fail("embedded window icon is damaged");
    return AppContext{identity,         window, capabilities(), configuration_text(),
                      content_policy(), icon};
}

bool capability_allows(std::span<const Capability> list, std::string_view window_label,
                       std::string_view permission) {
    // Window and permission must be named by the same capability: a permission granted only to
    // "pet" does not let "main" use it, even when another capability names "main".
    return std::any_of(list.begin(), list.end(), [&](const Capability& capability) {
        return contains(capability.windows, window_label) &&
               contains(capability.permissions, permission);
    });
}

} // namespace orvane::context
