/*
 * Builds the record the web interface sees from the credential store and the device files, and
 * removes one stored token by kind. While the credential lock is held it reads the pending
 * classroom release, the classroom slot, the two teacher slots and then the device identifier
 * files. Each token it reads is zeroed once its presence, and any binding or owner it proves, has
 * been taken from it. A teacher owner is reported only when the stored session binding carries the
 * SHA-256 hex of the current refresh token.
 */
#include "classroom/identity_status.h"

#include "support/bytes.h"
#include "support/uuid.h"

namespace orvane::classroom {
namespace {

bool is_uuid(std::string_view text) {
    return Uuid::parse(text).has_value();
}

} // namespace

std::string serialize_identity_status(const IdentityStatus& status) {
    return json::write_compact(status);
}

std::optional<TeacherCacheOwner>
check_teacher_session_record(std::string_view refresh_token,
                             const records::TeacherSessionBinding& binding) {
    // The binding must name a teacher and hold the hash of this very refresh token. A binding left
    // from another session, whose token differs, yields no owner.
    if (!binding.teacher_id || !binding.refresh_token_hash ||
        *binding.refresh_token_hash != credential_sha256_hex(refresh_token)) {
        return std::nullopt;
    }
    // If any of the three identifiers does not parse as a UUID, the whole owner is refused rather
    // than shown in part.
    if (!is_uuid(binding.account_id) || !is_uuid(binding.session_id) ||
        !is_uuid(*binding.teacher_id)) {
        return std::nullopt;
    }
    return TeacherCacheOwner{binding.account_id, binding.session_id, *binding.teacher_id};
}

Result<IdentityStatus> load_device_identity(CredentialAccess& access,
                                            const DeviceIdentityFiles& files) {
    // `held` keeps the lock until the function returns, so the device file reads below also run
    // under it.
    auto held = access.lock();
    if (!held) {
        return std::unexpected(held.error());
    }
    auto pending = held->read_pending_classroom_release();
    if (!pending) {
        return std::unexpected(pending.error());
    }
    auto classroom = held->read_token_slot(TokenSlot::Classroom);
    if (!classroom) {
        return std::unexpected(classroom.error());
    }
    // A damaged classroom slot fails the whole record. Damaged teacher slots only set
    // `teacher_session_corrupted`.
    if (classroom->state == SlotState::Malformed) {
        return fail(k_text_token_malformed);
    }
    const bool has_classroom_token = classroom->state == SlotState::Present;
    std::optional<records::ClassroomCredentialBinding> binding;
    // While a release is pending, the class binding is not read and the class and binding ids stay
    // null. Otherwise the token, if present, is passed to the binding read.
    if (!*pending) {
        binding = held->read_classroom_credential_binding(
            has_classroom_token ? std::optional<std::string>(classroom->token) : std::nullopt);
    }
    // Past this point only the slot's state is used. The token text is wiped.
    secure_zero(classroom->token);

    auto legacy = held->read_token_slot(TokenSlot::TeacherLegacy);
    if (!legacy) {
        return std::unexpected(legacy.error());
    }
    secure_zero(legacy->token);
    auto refresh = held->read_token_slot(TokenSlot::TeacherRefresh);
    if (!refresh) {
        return std::unexpected(refresh.error());
    }
    std::optional<TeacherCacheOwner> owner;
    if (refresh->state == SlotState::Present) {
        // An unreadable binding only hides the owner: the session itself is still usable.
        if (auto session = held->read_teacher_session_binding(); session && *session) {
            owner = check_teacher_session_record(refresh->token, **session);
        }
    }
    secure_zero(refresh->token);

    auto device_id = files.load_device_id();
    if (!device_id) {
        return std::unexpected(device_id.error());
    }
    // The flag is true when a classroom token exists or a release is pending.
    auto classroom_device_id =
        files.load_classroom_device_id(has_classroom_token || pending->has_value());
    if (!classroom_device_id) {
        return std::unexpected(classroom_device_id.error());
    }

    IdentityStatus status;
    status.device_id = std::move(*device_id);
    status.classroom_device_id = std::move(*classroom_device_id);
    status.device_name = read_device_name();
    status.has_legacy_teacher_token = legacy->state == SlotState::Present;
    status.has_teacher_session = refresh->state == SlotState::Present;
    status.teacher_session_corrupted =
        legacy->state == SlotState::Malformed || refresh->state == SlotState::Malformed;
    status.teacher_cache_owner = std::move(owner);
    // A pending release hides the classroom identity even while the classroom slot still holds a
    // token.
    status.has_classroom_identity = !*pending && has_classroom_token;
    status.classroom_release_pending = pending->has_value();
    if (*pending) {
        // Only the release key reaches the interface. The pending token is wiped.
        status.classroom_release_key = (*pending)->key;
        secure_zero((*pending)->token);
    }
    if (binding) {
        status.classroom_class_id = std::move(binding->class_id);
        status.classroom_binding_id = std::move(binding->binding_id);
    }
    return status;
}

Result<void> delete_device_token(CredentialAccess& access, std::string_view kind) {
    // "classroom-release" is tested first because it names no token slot.
    if (kind == "classroom-release") {
        return access.discard_unreadable_release();
    }
    std::optional<TokenSlot> slot;
    if (kind == "teacher") {
        slot = TokenSlot::TeacherLegacy;
    } else if (kind == "teacher-refresh") {
        slot = TokenSlot::TeacherRefresh;
    } else if (kind == "classroom") {
        slot = TokenSlot::Classroom;
    }
    // Any other kind, including an empty one, is refused before the store is touched.
    if (!slot) {
        return fail(k_text_token_kind_invalid);
    }
    return access.delete_identity_token(*slot);
}

} // namespace orvane::classroom
