/*
 * Implements the classroom credential store on top of the platform credential backend, each record
 * being one credential named by a user name under the fixed service. `lock` builds a `Held`, which
 * takes the in-process mutex, then adds the cross-process hold; each public method takes that lock
 * and runs one or more `Held` steps before it returns. Every `Held` step that removes a token
 * raises that slot's generation first, so a caller that read a token earlier and passes its
 * generation to `discard_token_if_unchanged` sees `k_code_identity_changed` instead of acting on a
 * newer token. For the classroom slot, `guard_release_pending` runs before the read and change
 * operations, so they fail while a release record exists. `process_credentials` creates the single
 * instance on first successful call.
 */
#include "classroom/credential_access.h"

#include "support/hash.h"
#include "support/uuid.h"

#include <fmt/format.h>
#include <mutex>

namespace orvane::classroom {
namespace {

using platform::CredentialFault;

bool is_not_found(const platform::CredentialError& error) {
    return error.fault == CredentialFault::NotFound;
}

bool is_uuid(std::string_view text) {
    return Uuid::parse(text).has_value();
}

// A stored record's text: none when absent, `read_failure` on any other failure.
Result<std::optional<std::string>> read_record(const CredentialAccess::Held& held,
                                               std::string_view user_name,
                                               std::string_view read_failure) {
    // A failure to open the entry passes on `open`'s own failure, not `read_failure`.
    auto entry = held.open(user_name);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto text = entry->read_text();
    if (!text) {
        if (is_not_found(text.error())) {
            return std::nullopt;
        }
        // Any failure other than NotFound becomes `read_failure`, including Unreadable, which
        // `read_token_slot` instead reports as Malformed.
        return fail(std::string(read_failure));
    }
    return std::move(*text);
}

// Deletes a credential; absent counts as done.
Result<void> delete_record(const CredentialAccess::Held& held, std::string_view user_name,
                           std::string_view delete_failure) {
    auto entry = held.open(user_name);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto removed = entry->remove();
    // NotFound on removal counts as success, so deleting an absent record or deleting twice is not
    // an error.
    if (!removed && !is_not_found(removed.error())) {
        return fail(std::string(delete_failure));
    }
    return {};
}

Result<void> write_record(const CredentialAccess::Held& held, std::string_view user_name,
                          std::string_view text, std::string_view write_failure) {
    auto entry = held.open(user_name);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    // The backend's own fault is dropped; the caller only sees `write_failure`.
    if (!entry->write_text(text)) {
        return fail(std::string(write_failure));
    }
    return {};
}

// A release is kept only when its token passes the classroom storability check and its key parses
// as a UUID; otherwise the reader reports it corrupt.
bool is_valid_release(const records::PendingClassroomRelease& record) {
    return is_storable_token(TokenSlot::Classroom, record.token) && is_uuid(record.key);
}

} // namespace

// `Classroom` and any value outside the three enumerators fall through to the classroom device
// token's user name.
std::string_view slot_user_name(TokenSlot slot) {
    switch (slot) {
    case TokenSlot::TeacherLegacy:
        return k_user_teacher_device_token;
    case TokenSlot::TeacherRefresh:
        return k_user_teacher_refresh_token;
    case TokenSlot::Classroom:
        break;
    }
    return k_user_classroom_device_token;
}

std::string credential_sha256_hex(std::string_view bytes) {
    return sha256_hex(as_bytes(bytes));
}

bool fits_credential_secret(std::string_view text) {
    // The UTF-16 length is doubled to get bytes: a 300-character ASCII text counts as 600 bytes
    // against the limit.
    return platform::utf16_length(text) * 2 <= platform::k_max_credential_secret;
}

// Held

CredentialAccess::Held::Held(CredentialAccess& owner)
    : m_owner(&owner), m_guard(std::make_unique<PoisonableMutex::Guard>(owner.m_mutex)) {}

// Any failure to open becomes `k_text_access`; the backend is the owner's, shared by every `Held`.
Result<platform::CredentialEntry> CredentialAccess::Held::open(std::string_view user_name) const {
    auto entry =
        platform::CredentialEntry::open(m_owner->m_backend, k_credential_service, user_name);
    if (!entry) {
        return fail(k_text_access);
    }
    return std::move(*entry);
}

Result<platform::CredentialEntry>
CredentialAccess::Held::open_token_credential(TokenSlot slot) const {
    return open(slot_user_name(slot));
}

// `Held` is built only by `lock`, and its constructor takes the owner's mutex, so the generations
// are read and raised only under it.
std::uint64_t CredentialAccess::Held::generation(TokenSlot slot) const {
    return m_owner->m_generations[slot_index(slot)];
}

std::uint64_t CredentialAccess::Held::bump_generation(TokenSlot slot) {
    // Pre-increment: a generation of 4 becomes 5 and 5 is answered.
    return ++m_owner->m_generations[slot_index(slot)];
}

Result<void> CredentialAccess::Held::require_generation(TokenSlot slot,
                                                        std::uint64_t expected) const {
    if (generation(slot) != expected) {
        return fail(k_code_identity_changed);
    }
    return {};
}

// Three outcomes: NotFound is Absent, an Unreadable record or an ill-formed text is Malformed, and
// any other failure is `k_text_token_read`.
Result<SlotRead> CredentialAccess::Held::read_token_slot(TokenSlot slot) const {
    auto entry = open_token_credential(slot);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto text = entry->read_text();
    if (!text) {
        if (is_not_found(text.error())) {
            return SlotRead{};
        }
        // A record that is there but can never be opened holds no well-formed token: the
        // slot is reported as such, which leads to its deletion and a new identity.
        if (text.error().fault == CredentialFault::Unreadable) {
            return SlotRead{SlotState::Malformed, {}};
        }
        return fail(k_text_token_read);
    }
    if (!is_well_formed_token(slot, *text)) {
        secure_zero(*text);
        return SlotRead{SlotState::Malformed, {}};
    }
    return SlotRead{SlotState::Present, std::move(*text)};
}

Result<void> CredentialAccess::Held::save_classroom_device_token(std::string_view token) const {
    return write_record(*this, k_user_classroom_device_token, token, k_text_token_write);
}

Result<void> CredentialAccess::Held::delete_classroom_token() const {
    return delete_record(*this, k_user_classroom_device_token, k_text_classroom_token_clear);
}

void CredentialAccess::Held::clear_session_records() const {
    // The binding's failure is only printed to stderr and the refresh attempt's is ignored, so the
    // caller's token removal still succeeds.
    if (auto cleared = clear_teacher_session_binding(); !cleared) {
        fmt::print(stderr, "{}{}\n", k_text_session_metadata_left, cleared.error().text);
    }
    // A refresh attempt left behind names a token that no longer exists: it is never reused.
    (void)clear_pending_teacher_refresh();
}

Result<std::optional<std::string>>
CredentialAccess::Held::remove_token_and_session_records(TokenSlot slot) {
    // The guard reads the release record, so for the classroom slot a release record that cannot
    // be read also stops the removal.
    if (auto guarded = guard_release_pending(slot); !guarded) {
        return std::unexpected(guarded.error());
    }
    // Raised before anything can fail, so a holder of the old generation never acts on a
    // token whose removal was attempted.
    bump_generation(slot);
    auto entry = open_token_credential(slot);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    // The token is handed back when it can be read. A record that can never be read is
    // deleted all the same, or a damaged record would stay for good.
    std::optional<std::string> removed;
    auto current = entry->read_text();
    if (current) {
        removed = std::move(*current);
    } else if (!is_not_found(current.error()) &&
               current.error().fault != CredentialFault::Unreadable) {
        return fail(k_text_token_read);
    }
    // Reached for a readable, absent or Unreadable token; in the last two cases `removed` stays
    // empty.
    auto deleted = entry->remove();
    if (!deleted && !is_not_found(deleted.error())) {
        return fail(k_text_token_delete);
    }
    // Only the refresh slot takes the session records with it; removing the legacy teacher token
    // leaves them.
    if (slot == TokenSlot::TeacherRefresh) {
        clear_session_records();
    }
    return removed;
}

Result<void> CredentialAccess::Held::guard_release_pending(TokenSlot slot) const {
    // Teacher slots are never blocked by a pending classroom release.
    if (slot != TokenSlot::Classroom) {
        return {};
    }
    auto pending = read_pending_classroom_release();
    if (!pending) {
        return std::unexpected(pending.error());
    }
    if (*pending) {
        return fail(k_code_release_pending);
    }
    return {};
}

Result<std::optional<records::PendingClassroomRelease>>
CredentialAccess::Held::read_pending_classroom_release() const {
    auto text = read_record(*this, k_user_classroom_release_pending, k_text_release_read);
    if (!text) {
        // Told apart so that the set-up screen can offer its deletion: it can never be read.
        auto entry = open(k_user_classroom_release_pending);
        if (entry && m_owner->m_backend.sealed_with_lost_key(entry->target_name())) {
            return fail(k_text_release_key_lost);
        }
        return std::unexpected(text.error());
    }
    if (!*text) {
        return std::nullopt;
    }
    // The text is zeroed before the parse result is checked, so it is wiped whether the record
    // parses or not.
    auto record = records::parse_pending_classroom_release(**text);
    secure_zero(**text);
    if (!record || !is_valid_release(*record)) {
        return fail(k_text_release_corrupt);
    }
    return std::move(*record);
}

Result<void> CredentialAccess::Held::save_pending_classroom_release(
    const records::PendingClassroomRelease& record) const {
    std::string text = records::serialize_pending_classroom_release(record);
    // The size is checked before anything is written, so an oversized record leaves any stored
    // release as it was.
    if (!fits_credential_secret(text)) {
        secure_zero(text);
        return fail(k_text_release_encode);
    }
    auto written =
        write_record(*this, k_user_classroom_release_pending, text, k_text_release_write);
    secure_zero(text);
    return written;
}

Result<void> CredentialAccess::Held::clear_pending_classroom_release() const {
    return delete_record(*this, k_user_classroom_release_pending, k_text_release_clear);
}

Result<void> CredentialAccess::Held::discard_release_sealed_with_lost_key() {
    // Three paths: a record that reads answers pending or plain success, a failure other than the
    // lost key is passed on, and only the lost-key case deletes anything.
    auto pending = read_pending_classroom_release();
    if (pending) {
        // A release that reads may still be confirmed by the service: it is never dropped.
        return *pending ? fail(k_code_release_pending) : Result<void>();
    }
    if (pending.error().text != k_text_release_key_lost) {
        return std::unexpected(pending.error()); // damaged with the key there: as it was
    }
    if (auto cleared = clear_pending_classroom_release(); !cleared) {
        return cleared;
    }
    // The token a pending release froze was sealed with the same key: kept, it would only
    // stop the next start once more.
    bump_generation(TokenSlot::Classroom);
    auto token = open_token_credential(TokenSlot::Classroom);
    if (!token) {
        return std::unexpected(token.error());
    }
    // The generation was already raised, so even when a readable token is kept here, holders of
    // the older generation must read again.
    if (!m_owner->m_backend.sealed_with_lost_key(token->target_name())) {
        return {};
    }
    return delete_record(*this, k_user_classroom_device_token, k_text_token_delete);
}

std::optional<records::ClassroomCredentialBinding>
CredentialAccess::Held::read_classroom_credential_binding(
    const std::optional<std::string>& token) const {
    if (!token) {
        return std::nullopt;
    }
    auto text = read_record(*this, k_user_classroom_credential_binding, k_text_token_read);
    if (!text || !*text) {
        return std::nullopt;
    }
    auto metadata = records::parse_classroom_credential_metadata(**text);
    // The token's digest is compared with the one saved alongside the binding, so a binding saved
    // with an earlier token reads as none once the token changes.
    if (!metadata || metadata->token_hash != credential_sha256_hex(*token) ||
        !is_uuid(metadata->binding.class_id) || !is_uuid(metadata->binding.binding_id)) {
        return std::nullopt;
    }
    return std::move(metadata->binding);
}

Result<void> CredentialAccess::Held::save_classroom_credential_binding(
    const records::ClassroomCredentialMetadata& metadata) const {
    const std::string text = records::serialize_classroom_credential_binding(metadata);
    // Checked before writing, so an oversized binding leaves the stored one untouched.
    if (!fits_credential_secret(text)) {
        return fail(k_text_binding_encode);
    }
    return write_record(*this, k_user_classroom_credential_binding, text, k_text_binding_write);
}

Result<std::optional<records::TeacherSessionBinding>>
CredentialAccess::Held::read_teacher_session_binding() const {
    // Absent is no binding; text that does not parse is `k_text_session_corrupt` rather than none.
    auto text = read_record(*this, k_user_teacher_session_binding, k_text_session_read);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!*text) {
        return std::nullopt;
    }
    auto binding = records::parse_teacher_session_binding(**text);
    if (!binding) {
        return fail(k_text_session_corrupt);
    }
    return std::move(*binding);
}

Result<void> CredentialAccess::Held::clear_teacher_session_binding() const {
    return delete_record(*this, k_user_teacher_session_binding, k_text_session_clear);
}

Result<void> CredentialAccess::Held::clear_pending_teacher_refresh() const {
    return delete_record(*this, k_user_teacher_refresh_attempt, k_text_refresh_attempt_clear);
}

// Operations that take the lock.

Result<CredentialAccess::Held> CredentialAccess::lock(std::string_view broken_text) {
    // The constructor blocks until the in-process mutex is taken; on either failure below, `held`
    // is dropped and releases it.
    Held held(*this);
    if (held.m_guard->poisoned()) {
        return fail(std::string(broken_text));
    }
    // A second copy of the program writing the same credentials must not interleave its
    // steps with ours (a token saved by one and its binding by the other).
    auto across = m_backend.hold_across_processes();
    // The cross-process hold is taken only after the in-process mutex, and a failure to get it
    // reports the same `broken_text`.
    if (!across) {
        return fail(std::string(broken_text));
    }
    held.m_across_processes = std::move(*across);
    return held;
}

Result<TokenRead> CredentialAccess::read_token_credential(TokenSlot slot) {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    // A pending classroom release fails the read before the slot is opened.
    if (auto guarded = held->guard_release_pending(slot); !guarded) {
        return std::unexpected(guarded.error());
    }
    auto read = held->read_token_slot(slot);
    if (!read) {
        return std::unexpected(read.error());
    }
    // A malformed slot is a failure here, not an empty token; only
    // `remove_token_and_session_records` deletes it.
    if (read->state == SlotState::Malformed) {
        return fail(k_text_token_malformed);
    }
    // Token and generation come from one lock: an empty slot at generation 3 gives {none, 3}, the
    // pair a caller later hands to `discard_token_if_unchanged`.
    TokenRead result{std::nullopt, held->generation(slot)};
    if (read->state == SlotState::Present) {
        result.token = std::move(read->token);
    }
    return result;
}

Result<std::optional<std::string>> CredentialAccess::read_classroom_device_token() {
    // The same read as above, with the generation dropped.
    auto read = read_token_credential(TokenSlot::Classroom);
    if (!read) {
        return std::unexpected(read.error());
    }
    return std::move(read->token);
}

Result<void> CredentialAccess::delete_identity_token(TokenSlot slot) {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    auto removed = held->remove_token_and_session_records(slot);
    if (!removed) {
        return std::unexpected(removed.error());
    }
    // The removed token is zeroed instead of being answered.
    if (*removed) {
        secure_zero(**removed);
    }
    return {};
}

Result<void> CredentialAccess::discard_unreadable_release() {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    return held->discard_release_sealed_with_lost_key();
}

Result<std::optional<std::string>> CredentialAccess::remove_teacher_tokens() {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    // The legacy token goes first; when its removal fails, the refresh token and session records
    // stay.
    auto legacy = held->remove_token_and_session_records(TokenSlot::TeacherLegacy);
    if (!legacy) {
        return std::unexpected(legacy.error());
    }
    if (*legacy) {
        secure_zero(**legacy);
    }
    return held->remove_token_and_session_records(TokenSlot::TeacherRefresh);
}

Result<void> CredentialAccess::discard_token_if_unchanged(TokenSlot slot,
                                                          std::uint64_t generation) {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    // Example: a token read at generation 7 whose slot was since raised to 8 fails here and stays
    // stored; otherwise the slot goes to 8 and the record is deleted.
    if (auto same = held->require_generation(slot, generation); !same) {
        return same;
    }
    if (auto guarded = held->guard_release_pending(slot); !guarded) {
        return guarded;
    }
    held->bump_generation(slot);
    // Deleted by user name without reading it first, so a malformed or absent record is also
    // handled as done.
    if (auto deleted = delete_record(*held, slot_user_name(slot), k_text_token_delete); !deleted) {
        return deleted;
    }
    if (slot == TokenSlot::TeacherRefresh) {
        held->clear_session_records();
    }
    return {};
}

Result<std::uint64_t> CredentialAccess::begin_identity_change(TokenSlot slot) {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    if (auto guarded = held->guard_release_pending(slot); !guarded) {
        return std::unexpected(guarded.error());
    }
    // Any token read before this call now fails `require_generation` with the older value.
    return held->bump_generation(slot);
}

Result<bool> CredentialAccess::is_classroom_release_pending() {
    auto held = lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    auto pending = held->read_pending_classroom_release();
    // A release record that cannot be read is a failure, not false.
    if (!pending) {
        return std::unexpected(pending.error());
    }
    return pending->has_value();
}

Result<std::optional<std::string>>
CredentialAccess::read_record_unlocked(std::string_view user_name) {
    // Neither the mutex nor the cross-process hold is taken, and failures use the token texts
    // whichever record is named.
    auto entry = platform::CredentialEntry::open(m_backend, k_credential_service, user_name);
    if (!entry) {
        return fail(k_text_access);
    }
    auto text = entry->read_text();
    if (!text) {
        if (is_not_found(text.error())) {
            return std::nullopt;
        }
        return fail(k_text_token_read);
    }
    return std::move(*text);
}

Result<CredentialAccess*> process_credentials() {
    // The lock and the generations live as long as the process and are never destroyed, so
    // no task still running at exit finds them gone; a store that could not be opened is
    // tried again by the next caller.
    static std::mutex creation;
    static CredentialAccess* access = nullptr;
    // The creation mutex serializes first calls; the instance is never deleted, and `access` stays
    // null after a failed open so a later call tries again.
    std::lock_guard lock(creation);
    if (access == nullptr) {
        auto opened = platform::open_user_credential_backend();
        if (!opened) {
            return fail(k_text_access);
        }
        access = new CredentialAccess(*opened->release());
    }
    return access;
}

} // namespace orvane::classroom
