// The rule every idempotency key sent to the classroom service obeys: empty (no header), or
// 1 to 80 ASCII letters, digits and "-". The service keys retried requests by it byte for
// byte, so no other form is ever sent or stored for a later resend.
#pragma once

#include "support/result.h"

#include <cstddef>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_code_idempotency_key_invalid[] = "NATIVE_IDEMPOTENCY_KEY_INVALID";
inline constexpr std::size_t k_max_idempotency_key = 80;

[[nodiscard]] Result<void> validate_idempotency_key(std::string_view key);

} // namespace orvane::classroom
