// Hands a file to the desktop's default application for its type. Nothing here names a
// program, runs a shell or builds a command line: the desktop's own association decides, and
// the caller only learns whether the hand-over succeeded.
#pragma once

#include "support/result.h"

#include <string_view>

namespace orvane::platform {

// Our own wording; the courseware commands replace it with their texts.
inline constexpr char k_text_no_default_app[] = "no application is registered for this file";

// Starts the default application for the absolute file `path`. Fails when no application is
// registered for the file's type or the desktop refuses to start it. Call it on the thread
// that runs the event loop (the shell's own opener does).
[[nodiscard]] Result<void> open_with_default_app(std::string_view path);

// Opens the https address `url` in the desktop's default browser; the same thread rule.
[[nodiscard]] Result<void> open_url_in_browser(std::string_view url);

} // namespace orvane::platform
