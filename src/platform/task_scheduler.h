// What the background-update task stands on: a systemd service and timer pair, driven through
// `systemctl` where a service manager answers, and otherwise a file-backed layer that runs the
// service itself: a run lock (a run already under way makes a new start a no-op), a detached
// supervisor that runs the command with null standard streams, asks it to stop politely when
// its time is up, records how it ended, and retries a failed run a bounded number of times.
// The supervisor is a fresh start of the running executable (linux/task_supervisor.h), so its
// memory is its own whatever the program that asked for the run holds.
//
// The unit files themselves, their checks and the decisions are the update task's own
// (update/update_task.h); nothing here judges a unit.
#pragma once

#include "platform/install_fs.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// Whether a systemd instance of this scope runs: "/run/systemd/system" for the system manager,
// "$XDG_RUNTIME_DIR/systemd/private" for the user's.
bool service_manager_answers(bool user_scope);

// Runs `systemctl [--user] <arguments>` with null standard streams; its exit code.
[[nodiscard]] SysResult<int> run_systemctl(bool user_scope,
                                           const std::vector<std::string>& arguments);

// The same, with standard output collected (at most 64 KiB).
struct SystemctlOutput {
    int exit_code = 0;
    std::string out;
};
[[nodiscard]] SysResult<SystemctlOutput>
run_systemctl_output(bool user_scope, const std::vector<std::string>& arguments);

struct SupervisedRun {
    std::string program;
    std::vector<std::string> arguments;
    // Held (flock) for the whole run; a second start while it is held does nothing.
    std::string lock_path;
    // Where the run's outcome is written, replaced as a whole: `k_result_running` when it
    // starts, then its exit code (128 + the signal for a run ended by a signal).
    std::string result_path;
    // After this the run is sent SIGTERM once; it is never killed.
    std::chrono::milliseconds limit{std::chrono::minutes(20)};
    // A run that fails (any outcome but 0) is started again up to `retries` times, each
    // `retry_delay` after the last one ended. The lock is let go while waiting: a start in the
    // meantime runs at once, and a retry is dropped when any other run has been recorded since.
    int retries = 0;
    std::chrono::milliseconds retry_delay{0};
};

inline constexpr int k_result_running = 267009;

enum class RunStart { started, already_running };

// Starts the supervisor (detached: its own session, not a child of the caller) and returns once
// its image has started; a start that fails carries the system's error.
[[nodiscard]] SysResult<RunStart> start_supervised_run(const SupervisedRun& run);

// The recorded outcome: none when no run has been recorded.
[[nodiscard]] SysResult<std::optional<int>> read_run_result(const std::string& result_path);

} // namespace orvane::platform
