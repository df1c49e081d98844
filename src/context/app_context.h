// The run-time application context the window shell builds at start from the embedded
// configuration: who the program is, its main window, which window may use which of the
// shell's own operations, and the content policy its pages are served with.
#pragma once

#include "context/generated_context.h"
#include "support/result.h"

#include <span>
#include <string_view>

namespace orvane::context {

struct AppContext {
    ApplicationIdentity identity;
    MainWindowSettings main_window;
    std::span<const Capability> capabilities;
    std::string_view configuration;
    std::string_view content_policy;
    ByteView window_icon_rgba; // 32 x 32
};

// Checks that the embedded context is whole (the two pages are present, the main window is
// "main" and starts hidden, the identity matches the program) and answers it.
[[nodiscard]] Result<AppContext> build_app_context();

// Whether any capability that names `window_label` grants `permission`.
bool capability_allows(std::span<const Capability> capabilities, std::string_view window_label,
                       std::string_view permission);

} // namespace orvane::context
