// What the web interface may know about this computer's identities, never a token: the
// device identifiers and name, which credentials are present or damaged, the teacher owning
// the local teacher copies, the class binding and a pending class release. The interface
// picks its mode and its set-up screens from this record. Also the removal of one stored
// token by kind.
#pragma once

#include "classroom/credential_access.h"
#include "classroom/device_identity_files.h"
#include "records/credential_records.h"
#include "support/result.h"

#include "json/record.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_text_token_kind_invalid[] = "身份类型无效。";

struct TeacherCacheOwner {
    std::string account_id;
    std::string session_id;
    std::string teacher_id;

    friend bool operator==(const TeacherCacheOwner&, const TeacherCacheOwner&) = default;
};

struct IdentityStatus {
    std::string device_id;
    std::string classroom_device_id;
    std::string device_name;
    bool has_legacy_teacher_token = false;
    bool has_teacher_session = false;
    bool teacher_session_corrupted = false;
    std::optional<TeacherCacheOwner> teacher_cache_owner;
    bool has_classroom_identity = false;
    bool classroom_release_pending = false;
    std::optional<std::string> classroom_release_key;
    std::optional<std::string> classroom_class_id;
    std::optional<std::string> classroom_binding_id;

    friend bool operator==(const IdentityStatus&, const IdentityStatus&) = default;
};

constexpr auto describe_record(json::Tag<TeacherCacheOwner>) {
    using R = TeacherCacheOwner;
    return json::record<R>(
        "TeacherCacheOwner", json::Extra::Drop, json::field("accountId", &R::account_id),
        json::field("sessionId", &R::session_id), json::field("teacherId", &R::teacher_id));
}

constexpr auto describe_record(json::Tag<IdentityStatus>) {
    using R = IdentityStatus;
    return json::record<R>("IdentityStatus", json::Extra::Drop,
                           json::field("deviceId", &R::device_id),
                           json::field("classroomDeviceId", &R::classroom_device_id),
                           json::field("deviceName", &R::device_name),
                           json::field("hasLegacyTeacherToken", &R::has_legacy_teacher_token),
                           json::field("hasTeacherSession", &R::has_teacher_session),
                           json::field("teacherSessionCorrupted", &R::teacher_session_corrupted),
                           json::field("teacherCacheOwner", &R::teacher_cache_owner),
                           json::field("hasClassroomIdentity", &R::has_classroom_identity),
                           json::field("classroomReleasePending", &R::classroom_release_pending),
                           json::field("classroomReleaseKey", &R::classroom_release_key),
                           json::field("classroomClassId", &R::classroom_class_id),
                           json::field("classroomBindingId", &R::classroom_binding_id));
}

// Compact JSON, members in declared order, an absent value as null.
std::string serialize_identity_status(const IdentityStatus& status);

// The owner of the teacher's local copies when the binding belongs to `refresh_token` and
// names a teacher; none otherwise.
std::optional<TeacherCacheOwner>
check_teacher_session_record(std::string_view refresh_token,
                             const records::TeacherSessionBinding& binding);

// Reads everything under the credential lock, the device files inside it; any failure but
// an unreadable teacher session binding fails the whole record.
[[nodiscard]] Result<IdentityStatus> load_device_identity(CredentialAccess& access,
                                                          const DeviceIdentityFiles& files);

// Removes the token of kind "teacher", "teacher-refresh" (with the session records) or
// "classroom"; an absent token counts as removed. "classroom-release" removes a pending release
// record that can never be read again (its key lost or refused), and nothing readable.
[[nodiscard]] Result<void> delete_device_token(CredentialAccess& access, std::string_view kind);

} // namespace orvane::classroom
