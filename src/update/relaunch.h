// Reopening the program after an update. Before the main window quits for an update it arms a
// watcher: the updater copy of the program ("updater/OrvaneUpdater-<version>"), started in a
// session of its own with "--orvane-relaunch-after-update --since <ms>" and, when the window
// was hidden, "--classroom-background". The watcher waits for the program to exit, follows the
// update run through "status.json", and starts the program again once the run has installed,
// found nothing or failed, as a background start when asked.
//
// The watcher writes nothing: no status, file or registry value. Arming leaves no process
// behind when it answers false or fails. Every wait is on the injected clock.
#pragma once

#include "platform/session.h"
#include "support/clock.h"
#include "support/result.h"
#include "update/update_settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr std::string_view k_relaunch_switch = "--orvane-relaunch-after-update";
inline constexpr std::string_view k_since_switch = "--since";
inline constexpr std::string_view k_relaunch_background_switch = "--classroom-background";

inline constexpr char k_text_relaunch_refused[] = "无法安排更新后自动重新打开。";
inline constexpr char k_text_relaunch_updater_differs[] =
    "更新组件与当前程序不一致，无法安排更新后自动重新打开。";
inline constexpr char k_text_relaunch_start_failed[] = "无法安排更新后自动重新打开：";

// The window `since` must lie in, around now: ten minutes back, one minute ahead.
inline constexpr std::uint64_t k_since_max_age_ms = 600'000;
inline constexpr std::uint64_t k_since_max_lead_ms = 60'000;

// Exit codes of the watcher.
inline constexpr int k_watcher_done = 0;         // relaunched, nothing to do, or gave up
inline constexpr int k_watcher_start_failed = 1; // the program could not be started
inline constexpr int k_watcher_refused = 2;      // bad command line or a failed check

enum class RelaunchDecision { wait, relaunch, give_up };

// What the watcher knows after one poll.
struct RelaunchPoll {
    // Since the watcher began to poll (monotonic); the rules use whole seconds.
    std::chrono::milliseconds elapsed{0};
    // Since the first poll that found the program gone; none while it never was.
    std::optional<std::chrono::milliseconds> since_exit;
    // The last phase a fresh status record gave; none while none was read.
    std::optional<std::string> phase;
    // The program runs now, or the scan for it failed.
    bool running = true;
};

// Two minutes for the program to exit, twenty-five for the whole update; after a deferred
// install, one minute with the program gone.
RelaunchDecision decide_relaunch(const RelaunchPoll& poll);

struct SinceArgument {
    std::uint64_t since = 0;
    bool background = false;
};

// The arguments after the switch: exactly "--since", 1 to 16 ASCII digits, and optionally
// `background_switch`. Anything else is none.
std::optional<SinceArgument> parse_since_argument(std::span<const std::string_view> args,
                                                  std::string_view background_switch);

// `since` lies from `now` − 600000 to `now` + 60000 inclusive.
bool since_in_window(std::uint64_t since, std::uint64_t now);

// Where arming and the watcher look, and what they may touch.
struct RelaunchContext {
    Clock* clock = &system_clock();
    // The running program's path: the installation folder is its folder (arming), or its
    // folder must be the "updater" folder (the watcher).
    std::string executable;
    // The file whose bytes the updater copy must equal: the running image itself.
    std::string running_image = "/proc/self/exe";
    // Whether the program runs for this user. The watcher runs as the user; the process list
    // does not show it the executables of other users' processes (root's installer among
    // them), so it asks the program's own single-instance lock, which it sees for sure
    // whoever installed the program. Empty: the lock of `instance_key`.
    std::function<Result<bool>()> app_running;
    std::string instance_key;
    // The file-backed registry that holds the installation's Uninstall entry.
    // Empty: the root for the installation folder's owner (platform/registry.h).
    std::string registry_root;
    std::string update_host;
    std::function<bool()> services_session = platform::is_services_session;
    // Whether a setup package runs; empty: any setup package on the machine.
    std::function<Result<bool>()> setup_running;
};

// The context of this process: its executable, and the clock, program name, registry and
// update host of the settings every update mode shares. A failure carries the system's text
// for the executable's path.
[[nodiscard]] Result<RelaunchContext> running_relaunch_context(const UpdateSettings& settings);

// Starts the watcher from the updater copy of `running_version`. False (nothing started) when
// a version does not parse or `target_version` is not newer; otherwise true once the watcher
// runs, or the failure text. The started watcher is reaped by a task of the process pool.
[[nodiscard]] Result<bool> arm_relaunch_after_update(std::string_view running_version,
                                                     std::string_view target_version,
                                                     std::uint64_t since, bool background,
                                                     const RelaunchContext& context);

// The watcher mode: `args` are the arguments after the switch. Answers the exit code.
int run_relaunch_after_update_mode(std::span<const std::string_view> args,
                                   const RelaunchContext& context);

// The polling part of the watcher, its checks passed: waits, then relaunches or gives up.
int watch_for_relaunch(std::string_view updater_folder, const SinceArgument& since,
                       const RelaunchContext& context);

// The last checks and the start of "<installation>/Orvane", cwd the installation folder,
// null standard streams, a session of its own; with "--classroom-background" when `background`.
int relaunch_app(std::string_view updater_folder, std::uint64_t since, bool background,
                 const RelaunchContext& context);

} // namespace orvane::update
