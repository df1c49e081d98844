// The detached supervisor of the file-backed task layer is a fresh image of the running
// executable, not a copy of the process that asked for the run: what it keeps resident through
// a run and its retry waits is its own, whatever the asking program held. The image becomes the
// supervisor before `main` when its environment carries `k_marker_entry`; the supervisor drops
// the marker at once, so the command it runs never sees it. No command-line switch is involved.
//
// This header is the asking side of that entry: the supervisor's arguments and environment,
// written by the same module that reads them.
#pragma once

#include "platform/task_scheduler.h"

#include <string>
#include <vector>

namespace orvane::platform::task_supervisor {

inline constexpr const char* k_marker_name = "ORVANE_TASK_SUPERVISOR";
inline constexpr const char* k_marker_entry = "ORVANE_TASK_SUPERVISOR=1";

// The file the supervisor is started from: the running executable, even if its path has been
// replaced or removed since it started.
inline constexpr const char* k_own_image = "/proc/self/exe";

// The supervisor's whole argument vector, `shown_name` first: the run's plan, with the run lock
// inherited open as descriptor `lock_fd`.
[[nodiscard]] std::vector<std::string> arguments(const SupervisedRun& run, int lock_fd,
                                                 std::string shown_name);

// `caller_environment` without any marker of its own, with the marker added.
[[nodiscard]] std::vector<std::string> environment(char* const* caller_environment);

} // namespace orvane::platform::task_supervisor
