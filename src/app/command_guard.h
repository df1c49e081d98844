// The per-window command policy: the main window may call every command, the pet window only
// the ten commands that read, move and hide the pet, report its input regions and pass two
// requests on to the main window; any other window nothing. It stands in front of the
// dispatcher as the shell's one command handler and is the only per-window gate of the
// program's own commands (the shell's "plugin:" operations have capabilities of their own).
#pragma once

#include "platform/invocation.h"

#include <string_view>

namespace orvane::app {

inline constexpr char k_window_command_forbidden[] = "WINDOW_COMMAND_FORBIDDEN";

// Labels and names compare as exact bytes: no case folding, trimming or prefix match.
bool window_command_allowed(std::string_view label, std::string_view command);

// Refused: answers WINDOW_COMMAND_FORBIDDEN at once, without decoding anything, and answers
// true (even for a name no command has). Admitted: hands the call to invoke_dispatch and
// passes its answer on.
bool guard_window_commands(platform::Invocation& invocation);

} // namespace orvane::app
