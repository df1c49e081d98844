// A teacher's session on this computer: the refresh token in the teacher refresh slot and
// the `TeacherSessionBinding` naming its account, session and teacher. Saving a session from
// a service reply, preparing the idempotency key of a refresh, and naming the owner of the
// teacher's local courseware copies all run under the credential lock and refuse to act on a
// session whose generation moved since the caller read it.
#pragma once

#include "classroom/credential_access.h"
#include "records/credential_records.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::classroom {

// Who owns the teacher's local courseware copies. `legacy_hash` names copies made before the
// session had a binding.
struct OwnerProof {
    std::string digest;
    std::optional<std::string> legacy_hash;

    friend bool operator==(const OwnerProof&, const OwnerProof&) = default;
};

// The owner digest of a binding: SHA-256 hex of "app.orvane.quorvel/teacher-session/<account>/
// <session>", which survives refreshes of the token. "NATIVE_IDENTITY_CHANGED" when the
// binding belongs to another account than `expected_account`.
[[nodiscard]] Result<OwnerProof>
teacher_session_binding_digest(const records::TeacherSessionBinding& binding,
                               std::string_view expected_account);

[[nodiscard]] Result<OwnerProof> teacher_cache_owner_proof(CredentialAccess& access,
                                                           std::string_view expected_account);

// The request id of the refresh of the token `read` holds: the stored attempt's when it is
// for the same token, else a new one, stored before it is answered.
[[nodiscard]] Result<std::string> begin_teacher_refresh(CredentialAccess& access,
                                                        const TokenRead& read);

// Lock held, the attempt's entry opened by the caller.
[[nodiscard]] Result<std::string>
load_or_create_pending_teacher_refresh(const CredentialAccess::Held& held,
                                       std::string_view refresh_token);

enum class SessionKind : std::uint8_t {
    New,       // sign-in, registration, recovery: any earlier session is replaced
    Refreshed, // the same account and session with a new refresh token
};

struct NewTeacherSession {
    std::string refresh_token;
    std::string account_id;
    std::string session_id;
    std::string teacher_id;
    std::uint64_t generation = 0; // of the refresh slot, taken before the service was asked
    SessionKind kind = SessionKind::New;
};

// Stores binding, token and (for a new session) the refresh attempt. A write that fails
// wipes the whole session: the teacher signs in again.
[[nodiscard]] Result<void> save_teacher_session(CredentialAccess& access,
                                                const NewTeacherSession& session);

} // namespace orvane::classroom
