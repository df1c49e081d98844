/*
 * Connects each stored credential record to the generic whole-document reader and the compact
 * writer. Field names, the array form's length rules and the dropping of extra keys all come from
 * the descriptions in the header, so changing a stored form means changing its description, not
 * these functions.
 */
#include "records/credential_records.h"

namespace orvane::records {

json::ReadResult<EmergencyAuthority> parse_emergency_authority(std::string_view text) {
    return json::read_document<EmergencyAuthority>(text);
}

json::ReadResult<PendingTeacherRefresh> parse_pending_teacher_refresh(std::string_view text) {
    return json::read_document<PendingTeacherRefresh>(text);
}

json::ReadResult<TeacherSessionBinding> parse_teacher_session_binding(std::string_view text) {
    return json::read_document<TeacherSessionBinding>(text);
}

json::ReadResult<PendingClassroomRelease> parse_pending_classroom_release(std::string_view text) {
    return json::read_document<PendingClassroomRelease>(text);
}

json::ReadResult<ClassroomCredentialMetadata>
parse_classroom_credential_metadata(std::string_view text) {
    return json::read_document<ClassroomCredentialMetadata>(text);
}

// An empty optional is written as null, not left out, so a binding with only account and session
// still carries all five members.
std::string serialize_teacher_session_binding(const TeacherSessionBinding& record) {
    return json::write_compact(record);
}

std::string serialize_pending_teacher_refresh(const PendingTeacherRefresh& record) {
    return json::write_compact(record);
}

// Writes the whole metadata record: the nested binding, with token_hash beside it.
std::string serialize_classroom_credential_binding(const ClassroomCredentialMetadata& record) {
    return json::write_compact(record);
}

std::string serialize_pending_classroom_release(const PendingClassroomRelease& record) {
    return json::write_compact(record);
}

std::string serialize_emergency_authority(const EmergencyAuthority& record) {
    return json::write_compact(record);
}

} // namespace orvane::records
