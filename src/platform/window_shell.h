// Running the window shell: the desktop program's windows, web views and event loop. The
// desktop run hands it the application's settings and the program's hooks; it answers the
// exit code the application ends with. The linux implementation is GTK 3 with WebKitGTK.
#pragma once

#include "platform/shell.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// The application's own pages are served from orvane://localhost/.
inline constexpr std::string_view k_embedded_scheme = "orvane";
inline constexpr std::string_view k_embedded_origin = "orvane://localhost";

// A newer release the shell's own update check found.
struct ShellUpdate {
    std::string version;
    std::optional<std::string> body; // the release notes
    std::optional<std::string> date;
};

// The shell's own update check: the newer release, none, or the failure text. It blocks (a
// network exchange bounded by `timeout`, when given); the shell runs it on a pool task.
using ShellUpdateCheck = std::function<Result<std::optional<ShellUpdate>>(
    std::optional<std::chrono::milliseconds> timeout)>;

struct ShellConfig {
    // The application identifier: the key of the single-instance guard.
    std::string identifier;
    // Created at start, before the setup hook, normally hidden.
    WindowOptions main_window;
    // Answers a request for a page of the embedded origin; `path` is the URL's path ("/",
    // "/index.html", "/assets/…"). Pages carry their content policy as a header.
    std::function<SchemeResponse(std::string_view path)> serve_page;
    // Whether the window labelled `label` holds `permission` ("core:window:allow-show", …),
    // which admits the shell's own "plugin:…" operations.
    std::function<bool(std::string_view label, std::string_view permission)> allows;
    // Answers "plugin:updater|check"; empty: the check finds no update.
    ShellUpdateCheck check_update;
    // The default window icon, RGBA rows; empty when the application has none.
    std::vector<std::uint8_t> icon_rgba;
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
};

// Runs the shell until the application exits and answers its exit code: 0 for a second start
// handed to the running instance (before any window exists), 101 after the shell's line on
// standard error when the setup hook fails, otherwise the code the application asked for (0
// when the last window is gone). A failure to build the shell (no display, no web context)
// is the error, and no window has been shown.
[[nodiscard]] Result<int> run_window_shell(ShellConfig config, ShellHooks hooks,
                                           std::vector<std::string> process_args);

} // namespace orvane::platform
