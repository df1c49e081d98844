// The installer mode: "--orvane-installer <subcommand> <installation folder>", run by the setup
// program once per native step. One step per process; the result is one line on standard
// output (success, exit 0) or standard error (failure, exit 2), and a failure in a folder that
// passes the trust check is also appended to its "installer.log".
#pragma once

#include "support/clock.h"
#include "update/update_settings.h"
#include "update/update_task.h"

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::installer {

inline constexpr char k_installer_switch[] = "--orvane-installer";
inline constexpr char k_command_invalid[] = "INSTALL_COMMAND_INVALID";
inline constexpr char k_payload_empty[] = "INSTALL_PAYLOAD_EMPTY";
inline constexpr char k_main_payload_mismatch[] = "INSTALL_MAIN_PAYLOAD_MISMATCH";
inline constexpr char k_stage_verify_main_payload[] = "verify-main-payload";
inline constexpr char k_stage_commit_receipt[] = "commit-receipt";

struct InstallModeSettings {
    // The program's own version: the updater copy is named after it.
    std::string_view version;
    // The task's units for an installation folder owned by this user.
    std::function<Result<update::UpdateTaskPlace>(uid_t)> task_place =
        update::update_task_place_for;
    // The running program, as the payload the installation must equal.
    std::string running_executable = "/proc/self/exe";
    Clock* clock = &system_clock();
};

// The installer mode's part of the update settings (`settings` must outlive the result).
InstallModeSettings install_mode_settings(const update::UpdateSettings& settings);

// None when the first argument is not the switch; else the exit code (0 or 2).
std::optional<int> run_install_mode(std::span<const std::string_view> args,
                                    const InstallModeSettings& settings);

} // namespace orvane::installer
