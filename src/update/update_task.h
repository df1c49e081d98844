// The task that starts the background update run: the systemd units
// "orvane-background-updater.service" and ".timer" (system units for an installation owned by
// root, the user's units for a per-user one). Registered from fixed texts, inspected before
// every use (owner and rights of each unit file, no other account, exactly one command, which
// must be the updater copy with exactly "--orvane-system-update"), removed, checked for being
// enabled, started on demand and reported on.
//
// "Enabled" is the timer's link in "timers.target.wants". A task that fails its inspection is
// never run. Failures are codes, optionally followed by "：0x" and an HRESULT in eight upper-case
// digits (0x80070000 | errno for a system error, 0x80004005 for a failed systemctl).
#pragma once

#include "support/clock.h"
#include "support/result.h"

#include "json/value.h"
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvane::update {

inline constexpr char k_task_service[] = "orvane-background-updater.service";
inline constexpr char k_task_timer[] = "orvane-background-updater.timer";
inline constexpr char k_task_wants_folder[] = "timers.target.wants";
inline constexpr char k_task_argument[] = "--orvane-system-update";
inline constexpr char k_task_description[] = "Orvane后台签名更新";

inline constexpr char k_task_open[] = "UPDATE_TASK_OPEN";
inline constexpr char k_task_clock_invalid[] = "UPDATE_TASK_CLOCK_INVALID";
inline constexpr char k_task_register[] = "UPDATE_TASK_REGISTER";
inline constexpr char k_task_enabled[] = "UPDATE_TASK_ENABLED";
inline constexpr char k_task_enabled_mismatch[] = "UPDATE_TASK_ENABLED_MISMATCH";
inline constexpr char k_task_disable_failed[] = "UPDATE_TASK_DISABLE_FAILED_REGISTRATION";
inline constexpr char k_task_inspect[] = "UPDATE_TASK_INSPECT";
inline constexpr char k_task_text_too_long[] = "UPDATE_TASK_TEXT_TOO_LONG";
inline constexpr char k_task_text_encoding[] = "UPDATE_TASK_TEXT_ENCODING";
inline constexpr char k_task_text_nul[] = "UPDATE_TASK_TEXT_NUL";
inline constexpr char k_task_untrusted_owner[] = "UPDATE_TASK_UNTRUSTED_OWNER";
inline constexpr char k_task_unknown_principal[] = "UPDATE_TASK_UNKNOWN_PRINCIPAL";
inline constexpr char k_task_excess_permission[] = "UPDATE_TASK_EXCESS_PERMISSION";
inline constexpr char k_task_missing_permission[] = "UPDATE_TASK_MISSING_PERMISSION";
inline constexpr char k_task_principal_mismatch[] = "UPDATE_TASK_PRINCIPAL_MISMATCH";
inline constexpr char k_task_action_count[] = "UPDATE_TASK_ACTION_COUNT";
inline constexpr char k_task_executable[] = "UPDATE_TASK_EXECUTABLE";
inline constexpr char k_task_action_mismatch[] = "UPDATE_TASK_ACTION_MISMATCH";
inline constexpr char k_task_working_directory_mismatch[] =
    "UPDATE_TASK_WORKING_DIRECTORY_MISMATCH";
inline constexpr char k_task_disabled[] = "UPDATE_TASK_DISABLED";
inline constexpr char k_task_disabled_message[] =
    "UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复。";
inline constexpr char k_task_delete[] = "UPDATE_TASK_DELETE";
inline constexpr char k_task_run[] = "UPDATE_TASK_RUN";
inline constexpr char k_task_acl[] = "UPDATE_TASK_ACL";
inline constexpr char k_task_result[] = "UPDATE_TASK_RESULT";

inline constexpr std::uint32_t k_hresult_fail = 0x80004005;
// The last-result values of a task that is running, has not run yet, or waits to run.
inline constexpr int k_task_result_running = 267009;
inline constexpr int k_task_result_not_run = 267011;
inline constexpr int k_task_result_queued = 267045;

inline constexpr std::size_t k_max_unit_text = 65'536;

// A failed run is started again this many times, this long apart; then the task waits for its
// next trigger.
inline constexpr int k_task_retries = 3;
inline constexpr std::chrono::minutes k_task_retry_delay{5};

// Where the units live and how they are driven.
struct UpdateTaskPlace {
    // "/etc/systemd/system", or "$XDG_CONFIG_HOME/systemd/user".
    std::string unit_folder;
    // The run lock and last result of the file-backed layer.
    std::string state_folder;
    bool user_scope = false;
    // systemctl drives the units; otherwise the file-backed layer runs them.
    bool manager_answers = false;
    // The unit files' required owner: root, or the user of a per-user installation.
    uid_t owner = 0;
    // After this a run is asked to stop (SIGTERM); its own setup is never cut short.
    std::chrono::milliseconds run_limit{std::chrono::minutes(20)};
    // A failed run of the file-backed layer is retried as the service unit retries it.
    int retries = k_task_retries;
    std::chrono::milliseconds retry_delay{k_task_retry_delay};
    Clock* clock = &system_clock();
};

// The place for an installation owned by `installation_owner`: system units for root, the
// user's units otherwise.
[[nodiscard]] Result<UpdateTaskPlace> update_task_place_for(uid_t installation_owner);

std::uint32_t hresult_from_errno(int error_number);
std::string code_with_hresult(std::string_view code, std::uint32_t hresult);

// Whether the service manager runs `path` as a unit's executable: it refuses one that holds a
// backslash, a quote, an apostrophe or a control character.
bool unit_can_run(std::string_view path);
// The name of the first character of `path` that the service manager refuses, as a user reads
// it ("撇号", "反斜杠", "双引号", "制表符" or "控制字符"); none when it runs the path.
std::optional<std::string_view> unit_refused_character(std::string_view path);

// `path` quoted as the executable of ExecStart: inside double quotes, with "%" doubled (a
// specifier otherwise). "$" stays single: the manager expands variables in the arguments only,
// so a doubled one would stay doubled in the path. Only for a path that `unit_can_run`.
std::string quote_unit_path(std::string_view path);

std::string service_unit_text(std::string_view executable);
// `unix_seconds` is the start boundary.
std::string timer_unit_text(std::int64_t unix_seconds, bool user_scope);

[[nodiscard]] Result<void> register_update_task(std::string_view executable,
                                                const UpdateTaskPlace& place);
[[nodiscard]] Result<void> inspect_update_task(const UpdateTaskPlace& place,
                                               std::string_view executable);
[[nodiscard]] Result<void> delete_update_task(std::string_view executable,
                                              const UpdateTaskPlace& place);
[[nodiscard]] Result<void> check_update_task_enabled(std::string_view executable,
                                                     const UpdateTaskPlace& place);
// Checks the task like the one above and starts it; does not wait for the run.
[[nodiscard]] Result<void> require_update_task_enabled(std::string_view executable,
                                                       const UpdateTaskPlace& place);
// {"lastResult":…,"state":"ready"|"disabled"} or
// {"detail":…,"lastResult":null,"state":"unavailable"}.
json::Value query_update_task_status(const UpdateTaskPlace& place);

} // namespace orvane::update
