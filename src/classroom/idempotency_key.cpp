/*
 * Checks the length first and then each byte against ASCII letters, digits and "-". An empty key
 * passes because the loop has nothing to reject.
 */
#include "classroom/idempotency_key.h"

namespace orvane::classroom {
namespace {

bool is_key_character(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

Result<void> validate_idempotency_key(std::string_view key) {
    if (key.size() > k_max_idempotency_key) {
        return fail(k_code_idempotency_key_invalid);
    }
    for (const char c : key) {
        if (!is_key_character(c)) {
            return fail(k_code_idempotency_key_invalid);
        }
    }
    return {};
}

} // namespace orvane::classroom
