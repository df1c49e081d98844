/*
 * Bodies of the start, stop and acknowledge commands of the realtime session. Each takes
 * ClassroomRealtimeState from the shell first, then decodes its text arguments in order, returning
 * the first failure unchanged. Start also opens the process credentials and wires a host whose
 * callbacks send status to the main window and show the classroom window. Stop and acknowledge
 * pass the state and identifiers straight to the classroom layer and answer "null".
 */
#include "app/realtime_commands.h"

#include "app/classroom_window.h"
#include "classroom/realtime_session.h"

namespace orvane::app {
namespace {

using classroom::ClassroomRealtimeState;

} // namespace

Result<std::string> run_start_classroom_realtime(Call& call) {
    auto state = call.state<ClassroomRealtimeState>("ClassroomRealtimeState");
    if (!state) {
        return std::unexpected(state.error());
    }
    const auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        return std::unexpected(session_id.error());
    }
    const auto cursor = call.arg<std::string>("cursor");
    if (!cursor) {
        return std::unexpected(cursor.error());
    }
    // Credentials are opened only after every argument has decoded, so a bad argument never
    // reaches the store.
    auto credentials = classroom::process_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    // The host callbacks keep a pointer to the shell rather than the Call, whose reference to its
    // invocation lasts only for this call.
    platform::Shell* shell = &call.shell();
    // Both callbacks discard what they get back, so a failed emit or window show does not reach
    // the session.
    const classroom::RealtimeContext context{
        .state = std::move(*state),
        .credentials = *credentials,
        .host = classroom::RealtimeHost{
            .emit_status =
                [shell](std::string payload) {
                    (void)shell->emit_to(platform::k_main_window, classroom::k_realtime_event,
                                         std::move(payload));
                },
            .show_classroom_window = [shell] { (void)show_classroom_window_impl(*shell); },
        },
        .clock = &system_clock(),
    };
    // The session gets the call's page-stop token, which is stopped once the page that made the
    // call is gone.
    auto started =
        classroom::start_realtime_session(context, *session_id, *cursor, call.page_stop());
    if (!started) {
        return std::unexpected(started.error());
    }
    // Success answers "null" whatever the started session holds.
    return std::string("null");
}

Result<std::string> run_stop_classroom_realtime(Call& call) {
    auto state = call.state<ClassroomRealtimeState>("ClassroomRealtimeState");
    if (!state) {
        return std::unexpected(state.error());
    }
    const auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        return std::unexpected(session_id.error());
    }
    return answer_null(classroom::stop_classroom_realtime(**state, *session_id));
}

Result<std::string> run_ack_classroom_realtime(Call& call) {
    auto state = call.state<ClassroomRealtimeState>("ClassroomRealtimeState");
    if (!state) {
        return std::unexpected(state.error());
    }
    const auto session_id = call.arg<std::string>("sessionId");
    if (!session_id) {
        return std::unexpected(session_id.error());
    }
    // The event cursor is decoded first; if both cursors are missing, its failure is the one
    // answered.
    const auto event_cursor = call.arg<std::string>("eventCursor");
    if (!event_cursor) {
        return std::unexpected(event_cursor.error());
    }
    const auto applied_cursor = call.arg<std::string>("appliedCursor");
    if (!applied_cursor) {
        return std::unexpected(applied_cursor.error());
    }
    // The state is passed by reference, so the session state is not copied for an acknowledge.
    return answer_null(
        classroom::ack_classroom_realtime(**state, *session_id, *event_cursor, *applied_cursor));
}

} // namespace orvane::app
