// The three token slots of the credential store and the form of the tokens they hold. A token
// is opaque text from the classroom service that begins with its slot's four-character type
// marker; the markers are the service's and come from the build configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::classroom {

enum class TokenSlot : std::uint8_t {
    TeacherLegacy = 0,  // "teacher-device-token": only read and removed, never written
    TeacherRefresh = 1, // "teacher-refresh-token"
    Classroom = 2,      // "classroom-device-token"
};

inline constexpr std::array<TokenSlot, 3> k_token_slots{
    TokenSlot::TeacherLegacy, TokenSlot::TeacherRefresh, TokenSlot::Classroom};

inline constexpr std::size_t slot_index(TokenSlot slot) {
    return static_cast<std::size_t>(slot);
}

// Lengths, in bytes, of a token the program stores.
inline constexpr std::size_t k_min_stored_token = 20;
inline constexpr std::size_t k_max_stored_token = 256;

// The slot's type marker: three lower-case ASCII letters and an underscore.
std::string_view token_prefix(TokenSlot slot);

// At least four bytes, beginning with the slot's marker; no upper bound (reading a slot).
bool is_well_formed_token(TokenSlot slot, std::string_view token);

// Well formed and 20 to 256 bytes: a token the program may store in `slot`.
bool is_storable_token(TokenSlot slot, std::string_view token);

} // namespace orvane::classroom
