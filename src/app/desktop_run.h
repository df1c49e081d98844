// The desktop run: what the program hands the window shell (its pages, capabilities and
// icon from the application context; the single-instance callback, setup hook, command
// handler and window-event listener) and the order in which it does so. Every failed start
// ends with exit code 101 after a line on standard error, without a window shown.
#pragma once

#include "context/app_context.h"
#include "platform/shell.h"
#include "platform/window_shell.h"
#include "support/result.h"
#include "update/update_settings.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

inline constexpr int k_start_failed_code = 101;
inline constexpr char k_start_failed_text[] = "Orvane启动失败";
inline constexpr char k_context_thread_failed[] = "unable to create thread with 8MiB stack";
inline constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;

// A second start handed to this process: a background start ("--classroom-background" among
// its arguments) changes nothing; any other un-minimises, shows and focuses "main", each step
// tried whatever the one before did. The working folder is not used.
void on_second_instance(platform::Shell& shell, std::vector<std::string> args, std::string cwd);

// When "main" is destroyed, "pet" goes too; with no window left the shell ends with 0.
void on_main_window_event(platform::Shell& shell, const platform::WindowEvent& event);

// The application context, built on a thread with an 8 MiB stack and joined at once. The
// error is the line to write before exit code 101.
[[nodiscard]] Result<context::AppContext> create_context_on_large_stack();

// The main page as loaded when the process running it has ended twice within the shell's loss
// span: the page then shows its start-up failure screen, naming the reason, instead of
// starting once more ("index.html?ui-process-ended=crashed", "…=out-of-memory", "…=ended").
std::string main_page_after_repeated_loss(platform::PageLossReason reason);

// The shell settings the context gives: the main window, the embedded pages with their
// content policy, the per-window capabilities and the default window icon.
platform::ShellConfig shell_config(const context::AppContext& context);

// The desktop run with these hooks (desktop_hooks, or those with a watcher added by a probe or
// a benchmark that drives the real program): the exit code. A failed start writes its line on
// standard error and answers 101. `process_args` include the program path.
int run_desktop_with(platform::ShellHooks hooks, std::vector<std::string> process_args);

// The program's hooks, in the order the desktop run adds them; the setup hook registers
// `settings` for the update commands.
platform::ShellHooks desktop_hooks(const update::UpdateSettings& settings);

} // namespace orvane::app
