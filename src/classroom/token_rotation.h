// The classroom token as the relay sends it: read from the store, and first rotated at the
// service when a check is due (the first request of a run, a changed identity, 24 hours after
// a successful check, one hour after the service answered 404). One exchange at a time under
// `rotation_lock`; concurrent callers wait and then use the stored token. A 401 or 403 marks
// the emergency catalog for a refresh; a 401 also discards the token while its generation is
// unchanged.
#pragma once

#include "classroom/relay_context.h"

#include <chrono>

namespace orvane::classroom {

inline constexpr char k_rotate_path[] = "/classroom/token/rotate";
inline constexpr char k_code_emergency_access_denied[] = "EMERGENCY_ACCESS_DENIED";
inline constexpr std::chrono::seconds k_rotation_interval{86400};
inline constexpr std::chrono::seconds k_rotation_not_found_interval{3600};

// The token to send (never empty) with its generation.
[[nodiscard]] Result<TokenRead> rotate_classroom_token(const RelayContext& context);

} // namespace orvane::classroom
