// Handler of the classroom request relay command, and the relay context every command of the
// classroom service client builds from its call: the shell's NativeAuthState, the process's
// credential store, the emergency catalog's hooks and the system clock.
#pragma once

#include "app/dispatcher.h"
#include "classroom/relay_context.h"

namespace orvane::app {

[[nodiscard]] Result<classroom::RelayContext>
relay_context(Call& call, std::shared_ptr<classroom::NativeAuthState> auth);

[[nodiscard]] Result<std::string> run_classroom_api_request(Call& call);

} // namespace orvane::app
