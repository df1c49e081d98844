// Handlers of the commands that read and remove this computer's identities: each decodes its
// arguments in table order and calls the classroom service client's body.
#pragma once

#include "app/dispatcher.h"

namespace orvane::app {

[[nodiscard]] Result<std::string> run_load_device_identity(Call& call);
[[nodiscard]] Result<std::string> run_delete_device_token(Call& call);
[[nodiscard]] Result<std::string> run_establish_device_identity(Call& call);
[[nodiscard]] Result<std::string> run_refresh_teacher_access(Call& call);
[[nodiscard]] Result<std::string> run_logout_teacher_identity(Call& call);

} // namespace orvane::app
