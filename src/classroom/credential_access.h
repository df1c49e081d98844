// The credential store of the classroom service client: the three token slots and the five
// identity records as credentials of the service "app.orvane.quorvel", the `credential lock`
// that makes every multi-step credential operation of the process atomic, and the three
// `identity generation` counters that let an operation which read a token before calling the
// service notice that the identity changed meanwhile. No token leaves the native side
// through here; the composite identity operations build on `CredentialAccess::Held`.
#pragma once

#include "classroom/credential_texts.h"
#include "classroom/token_slots.h"
#include "platform/credential_store.h"
#include "records/credential_records.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_credential_service[] = "app.orvane.quorvel";

// The eight credentials, by user name.
inline constexpr char k_user_teacher_device_token[] = "teacher-device-token";
inline constexpr char k_user_teacher_refresh_token[] = "teacher-refresh-token";
inline constexpr char k_user_classroom_device_token[] = "classroom-device-token";
inline constexpr char k_user_teacher_session_binding[] = "teacher-session-binding";
inline constexpr char k_user_teacher_refresh_attempt[] = "teacher-refresh-attempt";
inline constexpr char k_user_classroom_credential_binding[] = "classroom-credential-binding";
inline constexpr char k_user_classroom_release_pending[] = "classroom-release-pending";
inline constexpr char k_user_classroom_emergency_authority[] = "classroom-emergency-authority";

std::string_view slot_user_name(TokenSlot slot);

// A token slot's content and its generation, as read under the lock.
struct TokenRead {
    std::optional<std::string> token; // empty when the slot is empty
    std::uint64_t generation = 0;
};

enum class SlotState : std::uint8_t { Absent, Present, Malformed };

struct SlotRead {
    SlotState state = SlotState::Absent;
    std::string token; // the text when Present
};

// 64 lower-case hexadecimal digits of the SHA-256 of `bytes`. Digests are compared byte for
// byte everywhere.
std::string credential_sha256_hex(std::string_view bytes);

// Whether a record's text fits in a credential's secret; a record that does not is one that
// cannot be encoded, and nothing is written for it.
bool fits_credential_secret(std::string_view text);

class CredentialAccess {
public:
    // The lock held: the operations only a credential-lock holder may run. Dropping it
    // releases the lock; an exception that unwinds through it breaks the lock for good.
    class Held {
    public:
        [[nodiscard]] Result<platform::CredentialEntry> open(std::string_view user_name) const;
        [[nodiscard]] Result<platform::CredentialEntry> open_token_credential(TokenSlot slot) const;

        std::uint64_t generation(TokenSlot slot) const;
        // Raises the slot's generation and answers the new value.
        std::uint64_t bump_generation(TokenSlot slot);
        // "NATIVE_IDENTITY_CHANGED" unless the slot's generation is still `expected`.
        [[nodiscard]] Result<void> require_generation(TokenSlot slot, std::uint64_t expected) const;

        [[nodiscard]] Result<SlotRead> read_token_slot(TokenSlot slot) const;
        [[nodiscard]] Result<void> save_classroom_device_token(std::string_view token) const;
        [[nodiscard]] Result<void> delete_classroom_token() const;
        // Raises the generation first, then removes the token (and, for the refresh slot, the
        // session records); answers the token that was removed.
        [[nodiscard]] Result<std::optional<std::string>>
        remove_token_and_session_records(TokenSlot slot);
        [[nodiscard]] Result<void> guard_release_pending(TokenSlot slot) const;

        [[nodiscard]] Result<std::optional<records::PendingClassroomRelease>>
        read_pending_classroom_release() const;
        [[nodiscard]] Result<void>
        save_pending_classroom_release(const records::PendingClassroomRelease& record) const;
        [[nodiscard]] Result<void> clear_pending_classroom_release() const;
        // Deletes a pending release record that can never be read (its key lost or refused),
        // and the classroom token when it is in the same state; a record that reads, or one
        // that is merely damaged while the key is there, is left and the read's failure told.
        [[nodiscard]] Result<void> discard_release_sealed_with_lost_key();

        // The binding stored with `token`; none for no token, any failure, a digest of
        // another token or an identifier that is not a UUID.
        std::optional<records::ClassroomCredentialBinding>
        read_classroom_credential_binding(const std::optional<std::string>& token) const;
        [[nodiscard]] Result<void> save_classroom_credential_binding(
            const records::ClassroomCredentialMetadata& metadata) const;

        [[nodiscard]] Result<std::optional<records::TeacherSessionBinding>>
        read_teacher_session_binding() const;
        [[nodiscard]] Result<void> clear_teacher_session_binding() const;
        [[nodiscard]] Result<void> clear_pending_teacher_refresh() const;

    private:
        friend class CredentialAccess;
        explicit Held(CredentialAccess& owner);
        // Removes the session binding and the refresh attempt after the refresh token went.
        void clear_session_records() const;

        CredentialAccess* m_owner;
        std::unique_ptr<PoisonableMutex::Guard> m_guard;
        UniqueFd m_across_processes; // released after the guard's mutex is taken, before it goes
    };

    explicit CredentialAccess(platform::CredentialBackend& backend) : m_backend(backend) {}
    CredentialAccess(const CredentialAccess&) = delete;
    CredentialAccess& operator=(const CredentialAccess&) = delete;

    // Takes the lock; a broken lock fails with `broken_text` and nothing is touched.
    [[nodiscard]] Result<Held> lock(std::string_view broken_text = k_text_lock_broken);

    [[nodiscard]] Result<TokenRead> read_token_credential(TokenSlot slot);
    [[nodiscard]] Result<std::optional<std::string>> read_classroom_device_token();
    [[nodiscard]] Result<void> delete_identity_token(TokenSlot slot);
    // Takes the lock for `Held::discard_release_sealed_with_lost_key`.
    [[nodiscard]] Result<void> discard_unreadable_release();
    // Removes the legacy teacher token, then the refresh token with the session records;
    // answers the refresh token that was removed.
    [[nodiscard]] Result<std::optional<std::string>> remove_teacher_tokens();
    [[nodiscard]] Result<void> discard_token_if_unchanged(TokenSlot slot, std::uint64_t generation);
    [[nodiscard]] Result<std::uint64_t> begin_identity_change(TokenSlot slot);
    [[nodiscard]] Result<bool> is_classroom_release_pending();
    // One record's text without the lock, for a reader that needs no other record to agree
    // with it; none when absent, a failure for anything else.
    [[nodiscard]] Result<std::optional<std::string>>
    read_record_unlocked(std::string_view user_name);

private:
    platform::CredentialBackend& m_backend;
    PoisonableMutex m_mutex;
    std::array<std::uint64_t, 3> m_generations{}; // guarded by m_mutex
};

// The process's credential store: the current user's credentials, created on first use and
// kept for the life of the process with its lock and generations. Fails while the user's
// folders cannot be resolved.
[[nodiscard]] Result<CredentialAccess*> process_credentials();

} // namespace orvane::classroom
