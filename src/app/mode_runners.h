// The runners the entry hands each mode to. Each answers the process exit code.
#pragma once

#include "update/update_settings.h"

#include <span>
#include <string_view>

namespace orvane::app {

// `args` are the process arguments without the program path.
int run_install_mode(std::span<const std::string_view> args,
                     const update::UpdateSettings& settings);
int verify_embedded_frontend(std::span<const std::string_view> args);
int run_system_update_mode(const update::UpdateSettings& settings);
int run_relaunch_after_update_mode(std::span<const std::string_view> args,
                                   const update::UpdateSettings& settings);
// `process_args` include the program path.
int run_desktop_app(std::span<const std::string_view> process_args,
                    const update::UpdateSettings& settings);

} // namespace orvane::app
