/*
 * Builds the relay context that the classroom service commands share, and runs the generic API
 * request command through it. The context bundles NativeAuthState, the process credentials, hooks
 * into the emergency catalog bound to the call's shell, and the system clock.
 * run_classroom_api_request takes the state, then the request argument, then the context, and
 * finally serializes the reply.
 */
#include "app/relay_commands.h"

#include "classroom/classroom_relay.h"
#include "courseware/emergency_catalog.h"

namespace orvane::app {

Result<classroom::RelayContext> relay_context(Call& call,
                                              std::shared_ptr<classroom::NativeAuthState> auth) {
    // If the credential store fails, the auth pointer handed in is dropped and no context is
    // built.
    auto credentials = classroom::process_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    return classroom::RelayContext{
        .auth = std::move(auth),
        .credentials = *credentials,
        .emergency = classroom::EmergencyHooks{
            .apply_snapshot =
                [shell = &call.shell()](const json::Value& body, std::uint64_t generation) {
                    // The shell is captured by pointer, so the hook does not depend on the Call it
                    // was built from.
                    return courseware::apply_emergency_snapshot(*shell, body, generation);
                },
            .require_refresh = [] { courseware::require_emergency_refresh(); },
        },
        .clock = &system_clock(),
    };
}

Result<std::string> run_classroom_api_request(Call& call) {
    auto auth = call.state<classroom::NativeAuthState>("NativeAuthState");
    if (!auth) {
        return std::unexpected(auth.error());
    }
    // The request is decoded before the credential store is opened, so a malformed request fails
    // first.
    const auto request = call.arg<records::ClassroomApiRequest>("request");
    if (!request) {
        return std::unexpected(request.error());
    }
    auto context = relay_context(call, std::move(*auth));
    if (!context) {
        return std::unexpected(context.error());
    }
    auto reply = classroom::classroom_api_request_impl(*context, *request);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return classroom::serialize_classroom_api_response(*reply);
}

} // namespace orvane::app
