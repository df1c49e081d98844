#include "classroom/token_slots.h"

namespace orvane::classroom {
namespace {

constexpr std::array<std::string_view, 3> k_prefixes{
    ORVANE_PREFIX_TEACHER_LEGACY, ORVANE_PREFIX_TEACHER_REFRESH, ORVANE_PREFIX_CLASSROOM};

constexpr bool is_marker(std::string_view prefix) {
    if (prefix.size() != 4 || prefix[3] != '_') {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (prefix[i] < 'a' || prefix[i] > 'z') {
            return false;
        }
    }
    return true;
}

// A marker of the wrong form, or two slots sharing one, would let one slot's token pass as
// another's; the build refuses such a configuration.
static_assert(is_marker(k_prefixes[0]) && is_marker(k_prefixes[1]) && is_marker(k_prefixes[2]),
              "token prefixes must be three lower-case ASCII letters and an underscore");
static_assert(k_prefixes[0] != k_prefixes[1] && k_prefixes[0] != k_prefixes[2] &&
                  k_prefixes[1] != k_prefixes[2],
              "token prefixes must differ from one another");

} // namespace

std::string_view token_prefix(TokenSlot slot) {
    return k_prefixes[slot_index(slot)];
}

bool is_well_formed_token(TokenSlot slot, std::string_view token) {
    return token.size() >= 4 && token.starts_with(token_prefix(slot));
}

bool is_storable_token(TokenSlot slot, std::string_view token) {
    return is_well_formed_token(slot, token) && token.size() >= k_min_stored_token &&
           token.size() <= k_max_stored_token;
}

} // namespace orvane::classroom
