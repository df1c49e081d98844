// Process entry: tells the command-line modes apart in their fixed order and ends the
// process with each mode's exit code; without a mode, the desktop run starts.
#pragma once

#include "update/update_settings.h"

#include <span>
#include <string_view>

namespace orvane::app {

enum class EntryMode {
    Installer,
    BuildInfo,
    EmbeddedCheck,
    SystemUpdate,
    RelaunchAfterUpdate,
    Desktop,
};

inline constexpr std::string_view k_installer_switch = "--orvane-installer";
inline constexpr std::string_view k_build_info_switch = "--orvane-update-build-info";
inline constexpr std::string_view k_embedded_check_switch = "--verify-embedded-frontend";
inline constexpr std::string_view k_system_update_switch = "--orvane-system-update";
inline constexpr std::string_view k_relaunch_switch = "--orvane-relaunch-after-update";
inline constexpr std::string_view k_background_switch = "--classroom-background";

// Which mode a start selects. `process_args` is the whole argument vector, program path
// first; every switch is compared byte for byte.
EntryMode select_entry_mode(std::span<const std::string_view> process_args);

// Runs the entry: returns the process exit code. Every mode and the desktop run's commands get
// `settings`.
int dispatch_entry_modes(int argc, char** argv, const update::UpdateSettings& settings);

} // namespace orvane::app
