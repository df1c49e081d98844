// The runners the entry hands each mode to. Each answers the process exit code.
#pragma once

#include <span>
#include <string_view>

namespace orvane::app {

// `args` are the process arguments without the program path.
int run_install_mode(std::span<const std::string_view> args);
int verify_embedded_frontend(std::span<const std::string_view> args);
int run_system_update_mode();
int run_relaunch_after_update_mode(std::span<const std::string_view> args);
// `process_args` include the program path.
int run_desktop_app(std::span<const std::string_view> process_args);

} // namespace orvane::app
