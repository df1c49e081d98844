// The running program's own executable file.
#pragma once

#include "support/result.h"

#include <filesystem>

namespace orvane::platform {

// The full path of the running executable as the system reports it; a failure carries the
// system error text.
[[nodiscard]] Result<std::filesystem::path> running_executable_path();

} // namespace orvane::platform
