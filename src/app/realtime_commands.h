// Handlers of the realtime session commands, answered on the main thread: each decodes its
// arguments in table order and calls the classroom client's session operations.
#pragma once

#include "app/dispatcher.h"

namespace orvane::app {

[[nodiscard]] Result<std::string> run_start_classroom_realtime(Call& call);
[[nodiscard]] Result<std::string> run_stop_classroom_realtime(Call& call);
[[nodiscard]] Result<std::string> run_ack_classroom_realtime(Call& call);

} // namespace orvane::app
