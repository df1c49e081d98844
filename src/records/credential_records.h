// The small identity records kept as credential secrets: the class binding of the classroom
// token, the unconfirmed class release, the teacher session binding, the in-flight teacher
// refresh and the emergency courseware authority. This module fixes their JSON form only;
// what their values must look like and what a refused record means belong to the classroom
// service client.
#pragma once

#include "json/record.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::records {

// Never stored alone: nested as "binding".
struct ClassroomCredentialBinding {
    std::string class_id;
    std::string binding_id;

    friend bool operator==(const ClassroomCredentialBinding&,
                           const ClassroomCredentialBinding&) = default;
};

struct PendingTeacherRefresh {
    std::string token_hash;
    std::string request_id;

    friend bool operator==(const PendingTeacherRefresh&, const PendingTeacherRefresh&) = default;
};

struct PendingClassroomRelease {
    std::string token;
    std::string key;

    friend bool operator==(const PendingClassroomRelease&,
                           const PendingClassroomRelease&) = default;
};

struct ClassroomCredentialMetadata {
    ClassroomCredentialBinding binding;
    std::string token_hash;

    friend bool operator==(const ClassroomCredentialMetadata&,
                           const ClassroomCredentialMetadata&) = default;
};

// The array form needs the first two elements; the three optionals may be cut off.
struct TeacherSessionBinding {
    std::string account_id;
    std::string session_id;
    std::optional<std::string> legacy_credential_hash;
    std::optional<std::string> teacher_id;
    std::optional<std::string> refresh_token_hash;

    friend bool operator==(const TeacherSessionBinding&, const TeacherSessionBinding&) = default;
};

// "digest" may be absent from the object form but not cut off in the array form.
struct EmergencyAuthority {
    ClassroomCredentialBinding binding;
    std::optional<std::string> digest;

    friend bool operator==(const EmergencyAuthority&, const EmergencyAuthority&) = default;
};

constexpr auto describe_record(json::Tag<ClassroomCredentialBinding>) {
    return json::record<ClassroomCredentialBinding>(
        "ClassroomCredentialBinding", json::Extra::Drop,
        json::field("class_id", &ClassroomCredentialBinding::class_id),
        json::field("binding_id", &ClassroomCredentialBinding::binding_id));
}

constexpr auto describe_record(json::Tag<PendingTeacherRefresh>) {
    return json::record<PendingTeacherRefresh>(
        "PendingTeacherRefresh", json::Extra::Drop,
        json::field("token_hash", &PendingTeacherRefresh::token_hash),
        json::field("request_id", &PendingTeacherRefresh::request_id));
}

constexpr auto describe_record(json::Tag<PendingClassroomRelease>) {
    return json::record<PendingClassroomRelease>(
        "PendingClassroomRelease", json::Extra::Drop,
        json::field("token", &PendingClassroomRelease::token),
        json::field("key", &PendingClassroomRelease::key));
}

constexpr auto describe_record(json::Tag<ClassroomCredentialMetadata>) {
    return json::record<ClassroomCredentialMetadata>(
        "ClassroomCredentialMetadata", json::Extra::Drop,
        json::field("binding", &ClassroomCredentialMetadata::binding),
        json::field("token_hash", &ClassroomCredentialMetadata::token_hash));
}

constexpr auto describe_record(json::Tag<TeacherSessionBinding>) {
    constexpr json::FieldRules may_end{.array_may_end = true};
    return json::record<TeacherSessionBinding>(
        "TeacherSessionBinding", json::Extra::Drop,
        json::field("account_id", &TeacherSessionBinding::account_id),
        json::field("session_id", &TeacherSessionBinding::session_id),
        json::field("legacy_credential_hash", &TeacherSessionBinding::legacy_credential_hash,
                    may_end),
        json::field("teacher_id", &TeacherSessionBinding::teacher_id, may_end),
        json::field("refresh_token_hash", &TeacherSessionBinding::refresh_token_hash, may_end));
}

constexpr auto describe_record(json::Tag<EmergencyAuthority>) {
    return json::record<EmergencyAuthority>("EmergencyAuthority", json::Extra::Drop,
                                            json::field("binding", &EmergencyAuthority::binding),
                                            json::field("digest", &EmergencyAuthority::digest));
}

// Whole-text readers of a stored secret: blanks, the record in object or array form, and
// only blanks after it.
[[nodiscard]] json::ReadResult<EmergencyAuthority> parse_emergency_authority(std::string_view text);
[[nodiscard]] json::ReadResult<PendingTeacherRefresh>
parse_pending_teacher_refresh(std::string_view text);
[[nodiscard]] json::ReadResult<TeacherSessionBinding>
parse_teacher_session_binding(std::string_view text);
[[nodiscard]] json::ReadResult<PendingClassroomRelease>
parse_pending_classroom_release(std::string_view text);
[[nodiscard]] json::ReadResult<ClassroomCredentialMetadata>
parse_classroom_credential_metadata(std::string_view text);

// The stored forms: compact, fields in declared order, an empty optional as null.
std::string serialize_teacher_session_binding(const TeacherSessionBinding& record);
std::string serialize_pending_teacher_refresh(const PendingTeacherRefresh& record);
std::string serialize_classroom_credential_binding(const ClassroomCredentialMetadata& record);
std::string serialize_pending_classroom_release(const PendingClassroomRelease& record);
std::string serialize_emergency_authority(const EmergencyAuthority& record);

} // namespace orvane::records
