/*
 * Adapts the classroom window, tray and autostart bodies to command handlers: each takes a Call,
 * decodes the boolean "enabled" argument where it needs one, and turns the body's result into the
 * answer text. A failed decode or a failed body passes back as the handler's error, so nothing
 * runs with a missing argument.
 */
#include "app/classroom_commands.h"

#include "app/autostart.h"
#include "app/background_launch.h"
#include "app/classroom_tray.h"
#include "app/classroom_window.h"
#include "platform/executable.h"
#include "records/command_arguments.h"

namespace orvane::app {
Result<std::string> run_show_classroom_window(Call& call) {
    return answer_null(show_classroom_window_impl(call.shell()));
}

Result<std::string> run_set_classroom_tray(Call& call) {
    const auto enabled =
        records::decode_argument<bool>(call.arguments(), call.command(), "enabled");
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    return answer_null(build_classroom_tray(call.shell(), *enabled));
}

// Answers the bare JSON literal "true" or "false", read from this process's own command line.
Result<std::string> run_is_background_launch(Call&) {
    return std::string(has_background_launch_switch() ? "true" : "false");
}

Result<std::string> run_set_autostart(Call& call) {
    const auto enabled =
        records::decode_argument<bool>(call.arguments(), call.command(), "enabled");
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    // The executable path lookup is passed in even when it failed: set_autostart_impl turns that
    // failure, or any executable but the main one, into the error.
    return answer_null(set_autostart_impl(platform::running_executable_path(), *enabled));
}

Result<std::string> run_read_autostart_status(Call&) {
    const auto status = read_autostart_status_impl(platform::running_executable_path());
    if (!status) {
        return std::unexpected(status.error());
    }
    return autostart_status_json(*status);
}

} // namespace orvane::app
