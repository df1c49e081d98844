// The classroom identity: the classroom device token with the class binding stored beside
// it, and the emergency courseware authority bound to it. Each operation takes the credential
// lock once and does its whole read-check-write under it; the classroom slot's generation
// ties an operation to the identity an earlier one read, so a late writer fails with
// "NATIVE_IDENTITY_CHANGED" instead of overwriting a newer identity. The two-phase class
// release stores {token, key} before anything is sent and freezes the identity until the
// service's answer finishes it.
#pragma once

#include "classroom/credential_access.h"
#include "classroom/device_identity_files.h"
#include "records/credential_records.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_code_emergency_identity_unavailable[] = "EMERGENCY_IDENTITY_UNAVAILABLE";
inline constexpr char k_code_emergency_refresh_required[] = "EMERGENCY_REFRESH_REQUIRED";
inline constexpr char k_code_emergency_binding_mismatch[] = "EMERGENCY_BINDING_MISMATCH";
inline constexpr char k_code_emergency_catalog_invalid[] = "EMERGENCY_CATALOG_INVALID";
inline constexpr char k_code_release_key_mismatch[] = "NATIVE_CLASSROOM_RELEASE_KEY_MISMATCH";
// Written to standard error when the binding could not be stored beside a usable token.
inline constexpr char k_text_binding_not_saved[] =
    "教室归属信息未能保存；当前身份仍可联网使用，离线缓存需重新核验。";

// The binding of the stored classroom token and the slot's generation when it was read.
struct ClassroomIdentity {
    std::string class_id;
    std::string binding_id;
    std::uint64_t generation = 0;

    friend bool operator==(const ClassroomIdentity&, const ClassroomIdentity&) = default;
};

// One class release in flight: the token and key to send, the slot's generation after the
// preparation, and whether an earlier unconfirmed release with the same key was reused.
struct ReleaseTicket {
    std::string token;
    std::string key;
    std::uint64_t generation = 0;
    bool reused = false;
};

// How the service answered a release.
enum class ReleaseEnd : std::uint8_t {
    Released,    // confirmed: the token goes with the pending record
    NotReleased, // refused: only the pending record goes, the identity stays usable
};

[[nodiscard]] Result<ClassroomIdentity> load_classroom_identity(CredentialAccess& access);

// "NATIVE_IDENTITY_CHANGED" unless a classroom token is still stored under `generation`.
[[nodiscard]] Result<void> check_classroom_identity_unchanged(CredentialAccess& access,
                                                              std::uint64_t generation);

// Stores the binding (when given) and then the token; a binding that cannot be stored is
// reported on standard error and the save goes on. Raises the generation on success.
[[nodiscard]] Result<void>
save_classroom_identity(CredentialAccess& access, std::string_view token, std::uint64_t generation,
                        const std::optional<records::ClassroomCredentialBinding>& binding);

// Stores `binding` again for the token stored under `generation`; the generation stays.
[[nodiscard]] Result<void>
resave_classroom_binding(CredentialAccess& access,
                         const records::ClassroomCredentialBinding& binding,
                         std::uint64_t generation);

// Reuses a pending release stored with the same key, refuses one stored with another, else
// stores {current token, key} and raises the generation. The key must be a UUID text that
// the request sender accepts as it is: a key the sender would refuse would otherwise be
// stored, refused on every resend, and freeze the identity for good.
[[nodiscard]] Result<ReleaseTicket> prepare_classroom_release(CredentialAccess& access,
                                                              std::string_view key);

[[nodiscard]] Result<void> finish_classroom_release(CredentialAccess& access,
                                                    const ReleaseTicket& ticket, ReleaseEnd end);

// The catalog digest the authority holds for `binding`. Reads without the lock.
[[nodiscard]] Result<std::string>
read_emergency_authority(CredentialAccess& access,
                         const records::ClassroomCredentialBinding& binding);

// Stores the authority for `binding` while the identity is still the one read under
// `generation`; no digest withdraws it until the next catalog write.
[[nodiscard]] Result<void>
write_emergency_authority(CredentialAccess& access,
                          const records::ClassroomCredentialBinding& binding,
                          std::uint64_t generation, const std::optional<std::string>& digest);

// The classroom device id to send with a classroom identity flow, derived from the machine
// when a classroom token is stored.
[[nodiscard]] Result<std::string> classroom_device_id_for_request(CredentialAccess& access,
                                                                  const DeviceIdentityFiles& files);

} // namespace orvane::classroom
