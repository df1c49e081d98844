// The identity exchanges with the classroom service: the five flows that establish a teacher
// session or a classroom identity, the teacher access refresh, and the teacher logout. The
// tokens the program keeps (the teacher refresh token, the classroom token) are taken out of
// the service's replies and stored; no reply handed to the interface carries one, whatever
// its status. The flows and the refresh hold `identity_lock` for their whole exchange; the
// logout takes no lock and removes everything locally before it asks the service.
#pragma once

#include "classroom/device_identity_files.h"
#include "classroom/relay_context.h"
#include "classroom/request_sender.h"
#include "records/command_records.h"

#include <cstdint>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_code_flow_invalid[] = "NATIVE_IDENTITY_FLOW_INVALID";
inline constexpr char k_code_logout_local_failed[] = "NATIVE_LOGOUT_LOCAL_FAILED";
inline constexpr char k_text_server_lacks_account[] =
    "服务器版本不支持安全的离线教师会话，请升级服务端后重试。";
inline constexpr char k_refresh_path[] = "/auth/refresh";
inline constexpr char k_logout_path[] = "/auth/logout";

enum class IdentityKind : std::uint8_t { Teacher, Classroom };

struct FlowEndpoint {
    std::string_view path;
    IdentityKind kind;
};

// The flow's service path and kind; names compare byte for byte.
[[nodiscard]] Result<FlowEndpoint> identity_flow_endpoint(std::string_view flow);

// Takes the kept token out of a reply and stores the identity it belongs to (replies outside
// 2xx only lose their token members). `generation` is the slot's, taken before the request
// was sent; `new_session` is false for a refresh of the stored session.
[[nodiscard]] Result<void> parse_identity_response(CredentialAccess& access,
                                                   ClassroomApiResponse& reply, IdentityKind kind,
                                                   std::uint64_t generation, bool new_session);

[[nodiscard]] Result<ClassroomApiResponse>
establish_device_identity(const RelayContext& context, const DeviceIdentityFiles& files,
                          const records::IdentityRequest& request);

[[nodiscard]] Result<ClassroomApiResponse> refresh_teacher_access(const RelayContext& context);

// Never fails once the local removal succeeded: a service that cannot be reached only makes
// "remoteRevoked" false.
[[nodiscard]] Result<ClassroomApiResponse> logout_teacher_identity(const RelayContext& context);

// The locally built logout answer for the service's outcome; with no token sent there is no
// outcome, and nothing was revoked remotely.
ClassroomApiResponse logout_reply(const std::optional<Result<ClassroomApiResponse>>& outcome);

} // namespace orvane::classroom
