// The running program's own executable file.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <string_view>

namespace orvane::platform {

// The main executable's file name on this system ("Orvane.exe" on the other one), checked by
// autostart, the updater and the installer.
inline constexpr std::string_view k_main_executable_name = "Orvane";
// The updater copy of version V is named this prefix followed by V.
inline constexpr std::string_view k_updater_name_prefix = "OrvaneUpdater-";

// The full path of the running executable as the system reports it; a failure carries the
// system error text.
[[nodiscard]] Result<std::filesystem::path> running_executable_path();

} // namespace orvane::platform
