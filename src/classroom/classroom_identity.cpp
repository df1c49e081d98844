/*
 * Implements the classroom identity operations over CredentialAccess. Most functions take the
 * credential lock once and then check the classroom slot's generation and any pending release.
 * Under that same hold they read or write the token, its binding and the emergency authority.
 * Token text read from the slot is wiped with secure_zero as soon as it is no longer needed. The
 * release is a pair of calls: prepare stores a pending {token, key} record and raises the
 * generation, and finish takes the resulting ticket and checks that record and the slot before
 * deleting the token and clearing the record. read_emergency_authority and
 * check_classroom_identity_unchanged read without taking the lock here.
 */
#include "classroom/classroom_identity.h"

#include "classroom/idempotency_key.h"
#include "support/bytes.h"
#include "support/uuid.h"

#include <fmt/format.h>

namespace orvane::classroom {
namespace {

constexpr auto k_slot = TokenSlot::Classroom;

// Accepts exactly 64 characters, each a digit or a hex letter in either case. For example, 63
// characters fail, and so does a 'g' anywhere.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// The classroom slot read under the lock, a malformed token refused.
Result<std::optional<std::string>> read_classroom_slot(const CredentialAccess::Held& held) {
    auto read = held.read_token_slot(k_slot);
    if (!read) {
        return std::unexpected(read.error());
    }
    // Malformed becomes an error and Absent becomes an empty optional. Only Present hands the
    // token on.
    switch (read->state) {
    case SlotState::Malformed:
        return fail(k_text_token_malformed);
    case SlotState::Absent:
        return std::nullopt;
    case SlotState::Present:
        break;
    }
    return std::move(read->token);
}

void save_binding_or_warn(const CredentialAccess::Held& held,
                          const records::ClassroomCredentialBinding& binding,
                          std::string_view token) {
    // The metadata pairs the binding with the digest of this exact token. A later read with a
    // different stored token therefore does not match it.
    const records::ClassroomCredentialMetadata metadata{binding, credential_sha256_hex(token)};
    if (!held.save_classroom_credential_binding(metadata)) {
        // The token still works online; only the offline catalog needs the binding, and it
        // asks for a fresh check when the binding reads as absent.
        fmt::print(stderr, "{}\n", k_text_binding_not_saved);
    }
}

} // namespace

Result<ClassroomIdentity> load_classroom_identity(CredentialAccess& access) {
    auto held = access.lock(k_code_emergency_identity_unavailable);
    if (!held) {
        return std::unexpected(held.error());
    }
    // The pending-release guard is checked before the slot is read, so the identity is not handed
    // out while the guard refuses.
    if (auto guarded = held->guard_release_pending(k_slot); !guarded) {
        return std::unexpected(guarded.error());
    }
    auto token = read_classroom_slot(*held);
    if (!token) {
        return std::unexpected(token.error());
    }
    // The binding is looked up with the token, which may be absent. The token is wiped before the
    // result is checked, so the wipe happens on both paths. A missing token or binding both end as
    // EMERGENCY_IDENTITY_UNAVAILABLE.
    auto binding = held->read_classroom_credential_binding(*token);
    if (*token) {
        secure_zero(**token);
    }
    if (!binding) {
        return fail(k_code_emergency_identity_unavailable);
    }
    // The generation returned is the one read under this lock. Later saves and checks take it back
    // to prove nothing changed in between.
    return ClassroomIdentity{std::move(binding->class_id), std::move(binding->binding_id),
                             held->generation(k_slot)};
}

Result<void> check_classroom_identity_unchanged(CredentialAccess& access,
                                                std::uint64_t generation) {
    auto read = access.read_token_credential(k_slot);
    if (!read) {
        return std::unexpected(read.error());
    }
    // Both conditions must hold. An absent token fails even when the generation still matches, and
    // the token is wiped before either answer.
    const bool unchanged = read->token && read->generation == generation;
    if (read->token) {
        secure_zero(*read->token);
    }
    if (!unchanged) {
        return fail(k_code_identity_changed);
    }
    return {};
}

Result<void>
save_classroom_identity(CredentialAccess& access, std::string_view token, std::uint64_t generation,
                        const std::optional<records::ClassroomCredentialBinding>& binding) {
    // The token's form is checked before locking, so a token that could not be stored never takes
    // the lock or touches the slot.
    if (!is_storable_token(k_slot, token)) {
        return fail(k_text_served_token_invalid);
    }
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    // The caller's generation must still be current, so a save based on an older read fails
    // instead of replacing a newer identity.
    if (auto same = held->require_generation(k_slot, generation); !same) {
        return same;
    }
    if (auto guarded = held->guard_release_pending(k_slot); !guarded) {
        return guarded;
    }
    // The binding goes first: one left by a failed token write names the digest of a token
    // that is not stored, and so reads as absent.
    if (binding) {
        save_binding_or_warn(*held, *binding, token);
    }
    // A failed token save returns before the bump, so the generation stays as the caller read it.
    // The binding may already have been written, though.
    if (auto saved = held->save_classroom_device_token(token); !saved) {
        return saved;
    }
    // Raising the generation invalidates every earlier read. For example, an identity loaded
    // before this save then fails check_classroom_identity_unchanged, because its generation no
    // longer matches.
    held->bump_generation(k_slot);
    return {};
}

Result<void> resave_classroom_binding(CredentialAccess& access,
                                      const records::ClassroomCredentialBinding& binding,
                                      std::uint64_t generation) {
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    if (auto same = held->require_generation(k_slot, generation); !same) {
        return same;
    }
    if (auto guarded = held->guard_release_pending(k_slot); !guarded) {
        return guarded;
    }
    auto token = read_classroom_slot(*held);
    if (!token) {
        return std::unexpected(token.error());
    }
    // Without a stored token there is nothing to compute the binding's digest from, so the resave
    // is refused.
    if (!*token) {
        return fail(k_code_identity_missing);
    }
    // The generation is not raised here because the token itself is unchanged, so holders of the
    // current generation keep working.
    save_binding_or_warn(*held, binding, **token);
    secure_zero(**token);
    return {};
}

Result<ReleaseTicket> prepare_classroom_release(CredentialAccess& access, std::string_view key) {
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    // The key must parse as a UUID and also pass the sender's key rule. Both checks run before any
    // pending record is read or written.
    if (!Uuid::parse(key) || !validate_idempotency_key(key)) {
        return fail(k_code_idempotency_key_invalid);
    }
    auto pending = held->read_pending_classroom_release();
    if (!pending) {
        return std::unexpected(pending.error());
    }
    // An existing record with the same key is handed back with the current generation and reused
    // set, and nothing is written or bumped. A retried prepare therefore resends the same token
    // and key.
    if (*pending) {
        // The stored record passed its form checks when it was read.
        if ((*pending)->key != key) {
            return fail(k_code_release_key_mismatch);
        }
        return ReleaseTicket{std::move((*pending)->token), std::move((*pending)->key),
                             held->generation(k_slot), true};
    }
    auto token = read_classroom_slot(*held);
    if (!token) {
        return std::unexpected(token.error());
    }
    if (!*token) {
        return fail(k_code_identity_missing);
    }
    // A stored token that fails the storability rule is wiped and reported as corrupt, so it never
    // becomes a pending record.
    if (!is_storable_token(k_slot, **token)) {
        secure_zero(**token);
        return fail(k_text_release_corrupt);
    }
    records::PendingClassroomRelease record{std::move(**token), std::string(key)};
    if (auto saved = held->save_pending_classroom_release(record); !saved) {
        secure_zero(record.token);
        return std::unexpected(saved.error());
    }
    // The ticket carries the generation raised here. finish requires exactly this value, so any
    // other bump between prepare and finish makes finish fail.
    const std::uint64_t generation = held->bump_generation(k_slot);
    return ReleaseTicket{std::move(record.token), std::move(record.key), generation, false};
}

Result<void> finish_classroom_release(CredentialAccess& access, const ReleaseTicket& ticket,
                                      ReleaseEnd end) {
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    if (auto same = held->require_generation(k_slot, ticket.generation); !same) {
        return same;
    }
    auto pending = held->read_pending_classroom_release();
    if (!pending) {
        return std::unexpected(pending.error());
    }
    // The pending record must still hold the ticket's token and key. A missing or different record
    // means another release or identity replaced this one.
    if (!*pending || (*pending)->token != ticket.token || (*pending)->key != ticket.key) {
        return fail(k_code_identity_changed);
    }
    secure_zero((*pending)->token);
    auto token = read_classroom_slot(*held);
    if (!token) {
        return std::unexpected(token.error());
    }
    // If a token is still stored, it must equal the ticket's token. If none is stored, the call
    // goes on only for Released, and only the pending record is cleared after the delete step.
    if (*token) {
        const bool same_token = **token == ticket.token;
        secure_zero(**token);
        if (!same_token) {
            return fail(k_code_identity_changed);
        }
    } else if (end == ReleaseEnd::NotReleased) {
        // Nothing left to keep: the identity was removed behind the release's back.
        return fail(k_code_identity_changed);
    }
    // The token is deleted before the pending record is cleared. If the delete fails, the record
    // stays, so the same ticket can finish again.
    if (end == ReleaseEnd::Released) {
        if (auto deleted = held->delete_classroom_token(); !deleted) {
            return deleted;
        }
    }
    if (auto cleared = held->clear_pending_classroom_release(); !cleared) {
        return cleared;
    }
    // Still the ticket's generation (checked above, under this lock): every read taken
    // before the release now fails.
    held->bump_generation(k_slot);
    return {};
}

Result<std::string> read_emergency_authority(CredentialAccess& access,
                                             const records::ClassroomCredentialBinding& binding) {
    // Any read failure or missing record becomes "refresh required", the same as an unparsable or
    // digest-less authority.
    auto text = access.read_record_unlocked(k_user_classroom_emergency_authority);
    if (!text || !*text) {
        return fail(k_code_emergency_refresh_required);
    }
    auto authority = records::parse_emergency_authority(**text);
    if (!authority) {
        return fail(k_code_emergency_refresh_required);
    }
    // An authority stored for another binding is a distinct error, so the caller can tell a class
    // change from a stale catalog.
    if (authority->binding != binding) {
        return fail(k_code_emergency_binding_mismatch);
    }
    if (!authority->digest) {
        return fail(k_code_emergency_refresh_required);
    }
    return std::move(*authority->digest);
}

Result<void> write_emergency_authority(CredentialAccess& access,
                                       const records::ClassroomCredentialBinding& binding,
                                       std::uint64_t generation,
                                       const std::optional<std::string>& digest) {
    auto held = access.lock(k_code_emergency_identity_unavailable);
    if (!held) {
        return std::unexpected(held.error());
    }
    if (auto guarded = held->guard_release_pending(k_slot); !guarded) {
        return guarded;
    }
    auto token = read_classroom_slot(*held);
    if (!token) {
        return std::unexpected(token.error());
    }
    if (auto same = held->require_generation(k_slot, generation); !same) {
        return same;
    }
    // The binding stored beside the current token must equal the caller's binding. If it does not,
    // the authority would be written for an identity that no longer exists.
    const auto stored = held->read_classroom_credential_binding(*token);
    if (*token) {
        secure_zero(**token);
    }
    if (!stored || *stored != binding) {
        return fail(k_code_identity_changed);
    }
    // A digest, when given, must be 64 hex characters. No digest is written as an authority
    // without one, which read_emergency_authority treats as "refresh required".
    if (digest && !is_hex_digest(*digest)) {
        return fail(k_code_emergency_catalog_invalid);
    }
    auto entry = held->open(k_user_classroom_emergency_authority);
    if (!entry) {
        return fail(k_code_emergency_identity_unavailable);
    }
    const std::string text = records::serialize_emergency_authority({binding, digest});
    // Text too large for a credential secret and a failed write both report the identity as
    // unavailable.
    if (!fits_credential_secret(text) || !entry->write_text(text)) {
        return fail(k_code_emergency_identity_unavailable);
    }
    return {};
}

Result<std::string> classroom_device_id_for_request(CredentialAccess& access,
                                                    const DeviceIdentityFiles& files) {
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    if (auto guarded = held->guard_release_pending(k_slot); !guarded) {
        return std::unexpected(guarded.error());
    }
    auto token = read_classroom_slot(*held);
    if (!token) {
        return std::unexpected(token.error());
    }
    // Only the token's presence matters to the device id, so the token is wiped before the id is
    // loaded.
    const bool has_token = token->has_value();
    if (has_token) {
        secure_zero(**token);
    }
    // Taken inside the credential lock: that is the lock order everywhere.
    return files.load_classroom_device_id(has_token);
}

} // namespace orvane::classroom
