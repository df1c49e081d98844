// Handlers of the commands that drive the tray, the classroom window and autostart: each
// decodes its arguments in table order and calls its body. All run on the main thread.
#pragma once

#include "app/dispatcher.h"

namespace orvane::app {

[[nodiscard]] Result<std::string> run_show_classroom_window(Call& call);
[[nodiscard]] Result<std::string> run_set_classroom_tray(Call& call);
[[nodiscard]] Result<std::string> run_is_background_launch(Call& call);
[[nodiscard]] Result<std::string> run_set_autostart(Call& call);
[[nodiscard]] Result<std::string> run_read_autostart_status(Call& call);

} // namespace orvane::app
