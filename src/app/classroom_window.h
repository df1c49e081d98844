// Bringing the classroom window (the main window "main") forward: for the command, the tray,
// the pet's wall button and an incoming call of the realtime session.
#pragma once

#include "platform/shell.h"
#include "support/result.h"

namespace orvane::app {

inline constexpr char k_classroom_window_not_ready[] = "教室窗口尚未就绪。";

// Un-minimises, shows and focuses "main", stopping at the first failure and answering its
// text; the operations before it stay done. From any thread: off the main thread the three
// operations are queued to the event loop in order.
[[nodiscard]] Result<void> show_classroom_window_impl(platform::Shell& shell);

} // namespace orvane::app
