/*
 * Keeps the teacher's refresh token, its session binding and the pending refresh attempt
 * consistent in the credential store. The refresh start and the save run under the store lock, and
 * first require the token slot's generation to equal the one the caller read, so a token replaced
 * in between is refused. save_teacher_session bumps that generation after each write attempt,
 * successful or not. begin_teacher_refresh returns the id to send as the refresh's idempotency
 * key, reusing the stored attempt while the token is unchanged. The owner-proof functions hash the
 * binding's account and session when a binding exists, else the token itself, and carry any legacy
 * hash.
 */
#include "classroom/teacher_session.h"

#include "support/uuid.h"

#include <fmt/format.h>

namespace orvane::classroom {
namespace {

// The hashed text is this prefix, then the account id, a "/", and the session id, so the digest
// changes if either id changes.
constexpr std::string_view k_session_digest_prefix = "app.orvane.quorvel/teacher-session/";

bool is_uuid(std::string_view text) {
    return Uuid::parse(text).has_value();
}

// Exactly 64 hex digits of either case, the length of a SHA-256 digest in hex; only the shape is
// checked.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !upper) {
            return false;
        }
    }
    return true;
}

// The stored request id goes to the service as an idempotency key: only the exact text the
// program itself makes is trusted.
bool is_canonical_v4(std::string_view text) {
    const auto uuid = Uuid::parse(text);
    // The round trip refuses any text that parses but is not character for character what
    // to_string produces, and refuses any version other than 4.
    return uuid && uuid->version() == 4 && uuid->to_string() == text;
}

// A stored attempt is usable only with a canonical v4 id and a 64-digit hex hash; anything else
// makes the loader report corruption.
bool is_valid_attempt(const records::PendingTeacherRefresh& record) {
    return is_canonical_v4(record.request_id) && is_hex_digest(record.token_hash);
}

// Pairs the token's digest with a fresh random v4 id; the attempt record never holds the raw
// token.
records::PendingTeacherRefresh new_attempt(std::string_view refresh_token) {
    return {credential_sha256_hex(refresh_token), Uuid::new_v4().to_string()};
}

} // namespace

Result<OwnerProof> teacher_session_binding_digest(const records::TeacherSessionBinding& binding,
                                                  std::string_view expected_account) {
    // A binding for an account other than the expected one fails before anything is hashed. The
    // legacy hash is passed through unchanged.
    if (binding.account_id != expected_account) {
        return fail(k_code_identity_changed);
    }
    return OwnerProof{credential_sha256_hex(fmt::format("{}{}/{}", k_session_digest_prefix,
                                                        binding.account_id, binding.session_id)),
                      binding.legacy_credential_hash};
}

Result<OwnerProof> teacher_cache_owner_proof(CredentialAccess& access,
                                             std::string_view expected_account) {
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    auto entry = held->open_token_credential(TokenSlot::TeacherRefresh);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    // Any failure to read the token, not only its absence, reports that sign-in is needed.
    auto token = entry->read_text();
    if (!token) {
        return fail(k_text_teacher_sign_in);
    }
    if (!is_well_formed_token(TokenSlot::TeacherRefresh, *token)) {
        return fail(k_text_teacher_token_malformed);
    }
    auto binding = held->read_teacher_session_binding();
    if (!binding) {
        return std::unexpected(binding.error());
    }
    // With no binding stored, the proof is the token's own digest with no legacy hash.
    if (!*binding) {
        return OwnerProof{credential_sha256_hex(*token), std::nullopt};
    }
    return teacher_session_binding_digest(**binding, expected_account);
}

Result<std::string> load_or_create_pending_teacher_refresh(const CredentialAccess::Held& held,
                                                           std::string_view refresh_token) {
    // Runs under a lock the caller already holds. A stored record is reused only while its hash
    // matches the given token; a record for another token is replaced below.
    auto entry = held.open(k_user_teacher_refresh_attempt);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto stored = entry->read_text();
    if (stored) {
        auto record = records::parse_pending_teacher_refresh(*stored);
        // A record that exists but fails to parse or validate stops the refresh instead of being
        // overwritten.
        if (!record || !is_valid_attempt(*record)) {
            return fail(k_text_refresh_attempt_corrupt);
        }
        // The same token again: a retry of the same refresh must carry the same key so the
        // service can answer it once.
        if (record->token_hash == credential_sha256_hex(refresh_token)) {
            return std::move(record->request_id);
        }
    } else if (stored.error().fault != platform::CredentialFault::NotFound) {
        return fail(k_text_refresh_attempt_read);
    }
    auto record = new_attempt(refresh_token);
    // The record is checked against the credential secret size before it is written, so an
    // oversized record is never stored.
    if (!fits_credential_secret(records::serialize_pending_teacher_refresh(record))) {
        return fail(k_text_refresh_attempt_create);
    }
    if (!entry->write_text(records::serialize_pending_teacher_refresh(record))) {
        return fail(k_text_refresh_attempt_write);
    }
    // The id is returned only after its record is stored, so a later call with the same token gets
    // this id back.
    return std::move(record.request_id);
}

Result<std::string> begin_teacher_refresh(CredentialAccess& access, const TokenRead& read) {
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    // The caller's read must still describe the store: the same generation, a present slot, and
    // the same token text.
    if (auto same = held->require_generation(TokenSlot::TeacherRefresh, read.generation); !same) {
        return std::unexpected(same.error());
    }
    auto slot = held->read_token_slot(TokenSlot::TeacherRefresh);
    if (!slot) {
        return std::unexpected(slot.error());
    }
    switch (slot->state) {
    case SlotState::Malformed:
        return fail(k_text_token_malformed);
    case SlotState::Absent:
        // An empty slot counts as an identity change when the caller had read a token, and as no
        // identity when it had read none.
        return fail(read.token ? k_code_identity_changed : k_code_identity_missing);
    case SlotState::Present:
        break;
    }
    // Even at the same generation the token text is compared, so a read that saw no token, or a
    // different one, fails.
    if (!read.token || slot->token != *read.token) {
        return fail(k_code_identity_changed);
    }
    return load_or_create_pending_teacher_refresh(*held, slot->token);
}

namespace {

// The binding a save writes, or why none may be written.
Result<records::TeacherSessionBinding>
candidate_binding(const NewTeacherSession& session,
                  const std::optional<records::TeacherSessionBinding>& stored,
                  const std::optional<std::string>& current_token) {
    records::TeacherSessionBinding candidate;
    // A refresh keeps a stored binding only if it names the same account and session; the binding
    // is then copied whole, legacy hash and teacher id included.
    if (session.kind == SessionKind::Refreshed && stored) {
        if (stored->account_id != session.account_id || stored->session_id != session.session_id) {
            return fail(k_code_identity_changed);
        }
        candidate = *stored;
    } else {
        // A new session, or a refresh with no stored binding, starts from the served ids.
        candidate.account_id = session.account_id;
        candidate.session_id = session.session_id;
        // A refresh of a session saved before bindings existed keeps naming the copies owned
        // under the old token's digest.
        if (session.kind == SessionKind::Refreshed && current_token) {
            candidate.legacy_credential_hash = credential_sha256_hex(*current_token);
        }
    }
    if (!is_uuid(session.teacher_id)) {
        return fail(k_code_response_invalid);
    }
    // Only a kept stored binding can already hold a teacher id. A stored "T1" against a served
    // "T2" fails as an identity change.
    if (candidate.teacher_id && *candidate.teacher_id != session.teacher_id) {
        return fail(k_code_identity_changed);
    }
    candidate.teacher_id = session.teacher_id;
    // Only the new token's digest goes into the binding, never the token itself.
    candidate.refresh_token_hash = credential_sha256_hex(session.refresh_token);
    return candidate;
}

} // namespace

Result<void> save_teacher_session(CredentialAccess& access, const NewTeacherSession& session) {
    // The token's shape is checked before the lock is taken.
    if (!is_storable_token(TokenSlot::TeacherRefresh, session.refresh_token)) {
        return fail(k_text_served_token_invalid);
    }
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    if (auto same = held->require_generation(TokenSlot::TeacherRefresh, session.generation);
        !same) {
        return same;
    }
    auto token_entry = held->open_token_credential(TokenSlot::TeacherRefresh);
    if (!token_entry) {
        return std::unexpected(token_entry.error());
    }
    std::optional<std::string> current_token;
    std::optional<records::TeacherSessionBinding> stored;
    if (session.kind == SessionKind::Refreshed) {
        auto token = token_entry->read_text();
        // A refresh whose current token cannot be read fails, because the session being refreshed
        // is gone or unreadable.
        if (!token) {
            return fail(k_text_refresh_token_changed);
        }
        current_token = std::move(*token);
        auto binding = held->read_teacher_session_binding();
        if (!binding) {
            return std::unexpected(binding.error());
        }
        stored = std::move(*binding);
    }
    // The served ids are checked after the reads and before anything is built, so a malformed id
    // writes nothing.
    if (!is_uuid(session.account_id) || !is_uuid(session.session_id)) {
        return fail(k_code_response_invalid);
    }
    auto candidate = candidate_binding(session, stored, current_token);
    // The current token is wiped from memory as soon as the candidate is built, whether or not
    // building succeeded.
    if (current_token) {
        secure_zero(*current_token);
    }
    if (!candidate) {
        return std::unexpected(candidate.error());
    }
    const std::string binding_text = records::serialize_teacher_session_binding(*candidate);
    // A binding too large for a credential secret fails before any entry is written.
    if (!fits_credential_secret(binding_text)) {
        return fail(k_text_session_invalid);
    }

    std::optional<platform::CredentialEntry> attempt_entry;
    std::string attempt_text;
    // Only a new session writes an attempt record, made for the new token, so the first refresh of
    // that token reuses its id. A refresh leaves the stored attempt untouched.
    if (session.kind == SessionKind::New) {
        auto entry = held->open(k_user_teacher_refresh_attempt);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        attempt_entry = std::move(*entry);
        attempt_text =
            records::serialize_pending_teacher_refresh(new_attempt(session.refresh_token));
        if (!fits_credential_secret(attempt_text)) {
            return fail(k_text_refresh_attempt_create);
        }
    }
    auto binding_entry = held->open(k_user_teacher_session_binding);
    if (!binding_entry) {
        return std::unexpected(binding_entry.error());
    }

    // Binding first, then the token: a token never stands beside a binding of another
    // session. Any failed write leaves a mixture, so the whole session is wiped.
    const bool written = binding_entry->write_text(binding_text).has_value() &&
                         token_entry->write_text(session.refresh_token).has_value() &&
                         (!attempt_entry || attempt_entry->write_text(attempt_text).has_value());
    // The generation is bumped whether or not the writes succeeded, so any caller holding the old
    // generation is refused afterwards in either case.
    held->bump_generation(TokenSlot::TeacherRefresh);
    if (written) {
        return {};
    }
    (void)token_entry->remove();
    (void)binding_entry->remove();
    // The attempt record is removed as well, through the entry opened earlier or, for a refresh,
    // one opened now. Removal failures are ignored, and the save error is what the caller sees.
    if (attempt_entry) {
        (void)attempt_entry->remove();
    } else if (auto entry = held->open(k_user_teacher_refresh_attempt)) {
        (void)entry->remove();
    }
    return fail(k_text_session_save);
}

} // namespace orvane::classroom
