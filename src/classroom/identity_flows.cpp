/*
 * Runs the teacher and classroom sign-in flows, teacher refresh and teacher logout against the
 * classroom service. Returned tokens go into credential storage and are kept out of the reply
 * handed back. A flow name selects a path and identity kind. establish_device_identity holds the
 * auth identity lock, prepares the body, takes a generation from begin_identity_change and posts.
 * parse_identity_response then saves what came back under that generation. Local token copies are
 * wiped with secure_zero once they have been used or rejected.
 */
#include "classroom/identity_flows.h"

#include "classroom/classroom_identity.h"
#include "classroom/relay_allow_list.h"
#include "classroom/teacher_session.h"
#include "support/bytes.h"
#include "support/uuid.h"

#include <array>
#include <mutex>

namespace orvane::classroom {
namespace {

struct Flow {
    std::string_view name;
    FlowEndpoint endpoint;
};

// Flow names are matched exactly; any other name fails with the flow code.
constexpr std::array k_flows = {
    Flow{"teacher-login", {"/auth/password/login", IdentityKind::Teacher}},
    Flow{"teacher-register", {"/auth/register", IdentityKind::Teacher}},
    Flow{"teacher-recovery", {"/auth/recovery", IdentityKind::Teacher}},
    Flow{"classroom-create", {"/classrooms", IdentityKind::Classroom}},
    Flow{"classroom-recover", {"/classrooms/recover", IdentityKind::Classroom}},
};

TokenSlot slot_of(IdentityKind kind) {
    // Teacher flows change the refresh-token slot, and classroom flows the classroom slot.
    return kind == IdentityKind::Teacher ? TokenSlot::TeacherRefresh : TokenSlot::Classroom;
}

// Removes `key` from an object and answers it as non-empty text.
Result<std::string> take_response_text(json::Value& object, std::string_view key) {
    json::Object* members = object.if_object();
    json::Value* member = members ? members->find(key) : nullptr;
    if (member == nullptr) {
        return fail(k_code_response_invalid);
    }
    std::string* text = member->if_string();
    // A member that is not a string counts as empty. It is still erased, so a malformed token
    // never stays in the body.
    std::string taken = text ? std::move(*text) : std::string();
    members->erase(key);
    if (taken.empty()) {
        return fail(k_code_response_invalid);
    }
    return taken;
}

// Whatever the status, the members that hold a kept token never reach the interface.
void strip_kept_tokens(json::Value& body) {
    json::Object* members = body.if_object();
    if (members == nullptr) {
        return;
    }
    // Only the top-level "token" and "session"."refreshToken" are removed. Access tokens and every
    // other member stay.
    members->erase("token");
    if (json::Value* session = members->find("session"); session && session->if_object()) {
        session->if_object()->erase("refreshToken");
    }
}

std::optional<std::string> nested_text(const json::Value& body, std::string_view outer,
                                       std::string_view inner) {
    const json::Value* object = body.find(outer);
    // Answers none when the outer member is missing.
    return object ? body_text(*object, inner) : std::nullopt;
}

Result<void> save_teacher_reply(CredentialAccess& access, json::Value& body,
                                std::uint64_t generation, bool new_session) {
    const json::Value* teacher = body.find("teacher");
    const auto teacher_id = teacher ? body_text(*teacher, "id") : std::nullopt;
    if (!teacher_id) {
        return fail(k_code_response_invalid);
    }
    json::Value* session = body.if_object()->find("session");
    if (session == nullptr || !session->is_object()) {
        return fail(k_code_response_invalid);
    }
    // The refresh token is taken out of the body before the other checks, so a reply rejected
    // below is still returned without it.
    auto refresh_token = take_response_text(*session, "refreshToken");
    if (!refresh_token) {
        return std::unexpected(refresh_token.error());
    }
    const auto access_token = body_text(*session, "accessToken");
    // The access token must be at least 4 bytes long and start with the legacy teacher prefix. It
    // is only checked here, never stored.
    if (!access_token || access_token->size() < 4 ||
        !access_token->starts_with(token_prefix(TokenSlot::TeacherLegacy))) {
        secure_zero(*refresh_token);
        return fail(k_code_response_invalid);
    }
    const auto session_id = body_text(*session, "id");
    if (!session_id) {
        secure_zero(*refresh_token);
        return fail(k_code_response_invalid);
    }
    const auto account_id = body_text(*session, "accountId");
    if (!account_id) {
        secure_zero(*refresh_token);
        // A session without an account id gets its own failure text, distinct from the generic
        // invalid-response code.
        return fail(k_text_server_lacks_account);
    }
    NewTeacherSession saved{
        .refresh_token = std::move(*refresh_token),
        .account_id = *account_id,
        .session_id = *session_id,
        .teacher_id = *teacher_id,
        .generation = generation,
        .kind = new_session ? SessionKind::New : SessionKind::Refreshed,
    };
    auto stored = save_teacher_session(access, saved);
    secure_zero(saved.refresh_token);
    if (!stored) {
        return stored;
    }
    // The session replaces the legacy device token; one left behind does no harm.
    (void)access.delete_identity_token(TokenSlot::TeacherLegacy);
    return {};
}

Result<void> save_classroom_reply(CredentialAccess& access, json::Value& body,
                                  std::uint64_t generation) {
    // The token is taken out first, so the reply body never carries it, whichever check below
    // fails.
    auto token = take_response_text(body, "token");
    if (!token) {
        return std::unexpected(token.error());
    }
    const auto class_id = nested_text(body, "class", "id");
    const auto binding_id = nested_text(body, "device", "id");
    if (!class_id || !binding_id) {
        secure_zero(*token);
        return fail(k_code_response_invalid);
    }
    auto binding = make_classroom_binding(*class_id, *binding_id);
    if (!binding) {
        secure_zero(*token);
        return std::unexpected(binding.error());
    }
    auto saved = save_classroom_identity(access, *token, generation, *binding);
    secure_zero(*token);
    return saved;
}

// The classroom flows send this computer's classroom device id, whatever the page put there.
Result<json::Value> prepare_identity_body(const RelayContext& context,
                                          const DeviceIdentityFiles& files, IdentityKind kind,
                                          const json::Value& body) {
    // Teacher bodies are sent exactly as the page gave them.
    if (kind == IdentityKind::Teacher) {
        return body;
    }
    if (!body.is_object()) {
        return fail(k_code_body_invalid);
    }
    auto device_id = classroom_device_id_for_request(*context.credentials, files);
    if (!device_id) {
        return std::unexpected(device_id.error());
    }
    if (!Uuid::parse(*device_id)) {
        return fail(k_code_response_invalid);
    }
    json::Value prepared = body;
    // The page's body is copied, and insert_or_assign replaces any deviceId the page supplied.
    prepared.if_object()->insert_or_assign("deviceId", std::move(*device_id));
    return prepared;
}

} // namespace

Result<FlowEndpoint> identity_flow_endpoint(std::string_view flow) {
    for (const Flow& known : k_flows) {
        if (known.name == flow) {
            return known.endpoint;
        }
    }
    return fail(k_code_flow_invalid);
}

Result<void> parse_identity_response(CredentialAccess& access, ClassroomApiResponse& reply,
                                     IdentityKind kind, std::uint64_t generation,
                                     bool new_session) {
    // A reply outside 2xx is not an error here. It goes back to the caller with kept tokens
    // stripped, and nothing is saved.
    if (reply.status < 200 || reply.status > 299) {
        strip_kept_tokens(reply.body);
        return {};
    }
    if (!reply.body.is_object()) {
        return fail(k_code_response_invalid);
    }
    if (kind == IdentityKind::Teacher) {
        return save_teacher_reply(access, reply.body, generation, new_session);
    }
    return save_classroom_reply(access, reply.body, generation);
}

Result<ClassroomApiResponse> establish_device_identity(const RelayContext& context,
                                                       const DeviceIdentityFiles& files,
                                                       const records::IdentityRequest& request) {
    auto endpoint = identity_flow_endpoint(request.flow);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    // The identity lock is held from preparing the body until the reply is saved, so two identity
    // changes in this process cannot interleave.
    std::unique_lock identity(context.auth->identity_lock);
    auto body = prepare_identity_body(context, files, endpoint->kind, request.body);
    if (!body) {
        return std::unexpected(body.error());
    }
    // The generation is taken before sending and passed to the save, which ties what is stored to
    // this particular change.
    auto generation = context.credentials->begin_identity_change(slot_of(endpoint->kind));
    if (!generation) {
        return std::unexpected(generation.error());
    }
    auto reply = send_classroom_request(context.service(), ClassroomRequest{
                                                               .method = "POST",
                                                               .path = endpoint->path,
                                                               .token = std::nullopt,
                                                               .key = request.idempotency_key,
                                                               .body = &*body,
                                                           });
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // `true` marks the stored teacher session as new rather than refreshed.
    if (auto parsed = parse_identity_response(*context.credentials, *reply, endpoint->kind,
                                              *generation, true);
        !parsed) {
        return std::unexpected(parsed.error());
    }
    return reply;
}

Result<ClassroomApiResponse> refresh_teacher_access(const RelayContext& context) {
    CredentialAccess& access = *context.credentials;
    std::unique_lock identity(context.auth->identity_lock);
    auto read = access.read_token_credential(TokenSlot::TeacherRefresh);
    if (!read) {
        return std::unexpected(read.error());
    }
    if (!read->token) {
        return fail(k_code_identity_missing);
    }
    // begin_teacher_refresh supplies the idempotency key this refresh is sent with.
    auto request_id = begin_teacher_refresh(access, *read);
    if (!request_id) {
        secure_zero(*read->token);
        return std::unexpected(request_id.error());
    }
    const json::Value body = json::Object{{"refreshToken", *read->token}};
    // The token read from storage is wiped as soon as it has been copied into the request body.
    secure_zero(*read->token);
    auto reply = send_classroom_request(context.service(), ClassroomRequest{
                                                               .method = "POST",
                                                               .path = k_refresh_path,
                                                               .token = std::nullopt,
                                                               .key = *request_id,
                                                               .body = &body,
                                                           });
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // A 401 means the refresh token was refused. It is discarded only if its generation is
    // unchanged, so a token saved by another flow in the meantime survives.
    if (reply->status == 401) {
        if (auto discarded =
                access.discard_token_if_unchanged(TokenSlot::TeacherRefresh, read->generation);
            !discarded) {
            return std::unexpected(discarded.error());
        }
        strip_kept_tokens(reply->body);
        return reply;
    }
    // `false` stores the result as a refreshed session under the generation that was read.
    if (auto parsed =
            parse_identity_response(access, *reply, IdentityKind::Teacher, read->generation, false);
        !parsed) {
        return std::unexpected(parsed.error());
    }
    return reply;
}

// Always answers status 200. remoteRevoked is true only for a 2xx or 401 reply; a 500, a send
// failure or no request at all all give false.
ClassroomApiResponse logout_reply(const std::optional<Result<ClassroomApiResponse>>& outcome) {
    bool revoked = false;
    if (outcome && *outcome) {
        const int status = (*outcome)->status;
        revoked = (status >= 200 && status <= 299) || status == 401;
    }
    return ClassroomApiResponse{
        .status = 200,
        .body = json::Object{{"remoteRevoked", revoked}, {"status", "signed_out"}},
        .request_id = {},
        .retry_after = {},
    };
}

Result<ClassroomApiResponse> logout_teacher_identity(const RelayContext& context) {
    // Local tokens are removed before anything is sent, so an unreachable service cannot leave
    // this computer signed in.
    auto removed = context.credentials->remove_teacher_tokens();
    if (!removed) {
        return fail(k_code_logout_local_failed);
    }
    if (!*removed) {
        // Nothing was sent, so the service revoked nothing on this computer's behalf.
        return logout_reply(std::nullopt);
    }
    // The first dereference unwraps the result and the second the optional refresh token that was
    // removed.
    const json::Value body = json::Object{{"refreshToken", **removed}};
    secure_zero(**removed);
    return logout_reply(send_classroom_request(context.service(), ClassroomRequest{
                                                                      .method = "POST",
                                                                      .path = k_logout_path,
                                                                      .token = std::nullopt,
                                                                      .key = {},
                                                                      .body = &body,
                                                                  }));
}

} // namespace orvane::classroom
