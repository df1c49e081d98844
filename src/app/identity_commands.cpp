/*
 * Bodies of the device- and teacher-identity commands. Each one takes managed state and arguments
 * in a fixed order and returns the first failure unchanged. It then serializes the classroom
 * layer's result: an identity status, "null", or a service response. Commands that talk to the
 * service build their relay context from NativeAuthState through relay_context. run_exchange
 * shares that path for the commands that take nothing else.
 */
#include "app/identity_commands.h"

#include "app/relay_commands.h"
#include "classroom/credential_access.h"
#include "classroom/device_identity_files.h"
#include "classroom/identity_flows.h"
#include "classroom/identity_status.h"

namespace orvane::app {

Result<std::string> run_load_device_identity(Call& call) {
    // The credential store is opened first; if it fails, the identity files are never resolved.
    auto access = classroom::process_credentials();
    if (!access) {
        return std::unexpected(access.error());
    }
    // The identity files are resolved from the call's shell on every call.
    const auto files = classroom::DeviceIdentityFiles::for_shell(call.shell());
    auto status = classroom::load_device_identity(**access, files);
    if (!status) {
        return std::unexpected(status.error());
    }
    return classroom::serialize_identity_status(*status);
}

Result<std::string> run_delete_device_token(Call& call) {
    // The kind is decoded before the credential store is opened, so a missing or mistyped argument
    // fails without touching the store.
    const auto kind = call.arg<std::string>("kind");
    if (!kind) {
        return std::unexpected(kind.error());
    }
    auto access = classroom::process_credentials();
    if (!access) {
        return std::unexpected(access.error());
    }
    // A successful delete answers "null"; a failure passes its text through.
    return answer_null(classroom::delete_device_token(**access, *kind));
}

namespace {

using Exchange = Result<classroom::ClassroomApiResponse> (*)(const classroom::RelayContext&);

// Shared by every service reply here: a failure passes through unchanged, and a success becomes
// the serialized response.
Result<std::string> answer_reply(const Result<classroom::ClassroomApiResponse>& reply) {
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return classroom::serialize_classroom_api_response(*reply);
}

// A command whose only argument is NativeAuthState.
Result<std::string> run_exchange(Call& call, Exchange exchange) {
    // The state is checked before anything else, so an unmanaged NativeAuthState is reported ahead
    // of any argument or credential failure.
    auto auth = call.state<classroom::NativeAuthState>("NativeAuthState");
    if (!auth) {
        return std::unexpected(auth.error());
    }
    // The auth pointer moves into the context, so the call's own copy is no longer used.
    auto context = relay_context(call, std::move(*auth));
    if (!context) {
        return std::unexpected(context.error());
    }
    return answer_reply(exchange(*context));
}

} // namespace

Result<std::string> run_establish_device_identity(Call& call) {
    auto auth = call.state<classroom::NativeAuthState>("NativeAuthState");
    if (!auth) {
        return std::unexpected(auth.error());
    }
    // The request is decoded after the state but before the credential store is opened by
    // relay_context.
    const auto request = call.arg<records::IdentityRequest>("request");
    if (!request) {
        return std::unexpected(request.error());
    }
    auto context = relay_context(call, std::move(*auth));
    if (!context) {
        return std::unexpected(context.error());
    }
    const auto files = classroom::DeviceIdentityFiles::for_shell(call.shell());
    return answer_reply(classroom::establish_device_identity(*context, files, *request));
}

// Refresh and logout differ only in which exchange function run_exchange calls.
Result<std::string> run_refresh_teacher_access(Call& call) {
    return run_exchange(call, classroom::refresh_teacher_access);
}

Result<std::string> run_logout_teacher_identity(Call& call) {
    return run_exchange(call, classroom::logout_teacher_identity);
}

} // namespace orvane::app
