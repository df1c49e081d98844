// The classroom request relay: every classroom-mode request of the web interface is admitted
// by the allow-list, sent with the classroom token (rotated when due) and answered with the
// service's reply, whatever its status. On the way the relay keeps the stored identity in
// step with the service: the two-phase release of the class binding, the binding re-saved
// from GET /classroom/me, GET /classroom/sync fed into the emergency catalog, and a refused
// token discarded. A reply is only answered while the identity it was sent under still holds.
#pragma once

#include "classroom/relay_context.h"
#include "classroom/request_sender.h"
#include "records/command_records.h"
#include "support/runtime.h"

#include <chrono>
#include <optional>

namespace orvane::classroom {

inline constexpr char k_me_path[] = "/classroom/me";
inline constexpr char k_sync_path[] = "/classroom/sync";

[[nodiscard]] Result<ClassroomApiResponse>
classroom_api_request_impl(const RelayContext& context,
                           const records::ClassroomApiRequest& request);

// The online access check of the emergency courseware: GET /classroom/me, then GET
// /classroom/sync, through the relay with both of its hooks.
[[nodiscard]] Result<void> refresh_emergency_access(const RelayContext& context);

// refresh_emergency_access in a task of its own, waited for at most `limit`. Past the limit
// the outcome is empty and the check runs on to its end anyway, so that a token the service
// rotated meanwhile is still stored; `task` tells when it ended.
struct EmergencyAccessCheck {
    std::optional<Result<void>> outcome;
    runtime::TaskHandle task;
};
EmergencyAccessCheck refresh_emergency_access_within(const RelayContext& context,
                                                     std::chrono::milliseconds limit);

} // namespace orvane::classroom
