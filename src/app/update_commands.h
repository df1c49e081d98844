// The main window's update commands that read and drive the background updater: the status the
// update run last recorded, the task's health, and a check started now by running the task.
// They never download or install anything themselves.
#pragma once

#include "platform/shell.h"
#include "support/result.h"
#include "update/relaunch.h"
#include "update/update_settings.h"
#include "update/update_task.h"

#include "json/value.h"
#include <functional>
#include <string>
#include <string_view>

namespace orvane::app {

inline constexpr char k_text_update_status_invalid[] = "后台更新状态无效。";
inline constexpr char k_text_updater_differs[] =
    "后台更新组件与当前程序不一致，请使用完整安装包修复。";

// Where the commands look: the running executable (its folder is the installation folder)
// and the settings every update mode and command shares (the program's version, the task's
// place for an installation owned by a given user).
struct UpdateCommandContext {
    std::string executable;
    const update::UpdateSettings& settings;
};

// This process's executable with `settings`.
[[nodiscard]] Result<UpdateCommandContext>
running_update_context(const update::UpdateSettings& settings);

// "updater/status.json" as any JSON value, or {"phase":"pending"} when there is none.
[[nodiscard]] Result<json::Value> read_system_update_status(const UpdateCommandContext& context);

// The task's health record; never fails.
json::Value read_system_update_task_health(const UpdateCommandContext& context);

inline constexpr char k_text_browser_failed[] = "无法打开浏览器，请手动访问 ";
inline constexpr char k_text_browser_failed_end[] = " 下载最新安装包。";

// The site's "#download" page in the default browser, through the shell's opener.
[[nodiscard]] Result<void> open_update_download_page(platform::Shell& shell,
                                                     std::string_view site_origin);
// The configured site origin.
std::string_view site_origin();

// Checks that the updater copy equals the running program, then runs the task now.
[[nodiscard]] Result<void> run_update_task_now(const UpdateCommandContext& context);

// Arms the relaunch watcher for `target_version` (`running_version`: the settings' program
// version): a background relaunch when the main window exists and says it is hidden (a window
// that cannot answer counts as shown). Call it off the main thread: the visibility query waits
// for the main thread.
[[nodiscard]] Result<bool> arm_update_relaunch(platform::Shell& shell,
                                               std::string_view target_version, std::uint64_t since,
                                               const update::RelaunchContext& context,
                                               std::string_view running_version);

} // namespace orvane::app
