// The teacher courseware store's records: its index file, the version entry (read from the
// index and from the classroom service's replies, written back) and the argument `request` of
// the command teacher_courseware. All three drop keys that are not their own. The names Index
// and Entry are the store's own, so they live in a namespace of their own.
#pragma once

#include "support/bytes.h"

#include "json/record.h"
#include "json/value.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::records::teacher_store {

// Every field required in both forms; `id` is plain text, not a UUID.
struct Entry {
    std::string id;
    std::uint32_t number = 0;
    std::string original_name;
    std::uint64_t size_bytes = 0;
    std::string sha256;

    friend bool operator==(const Entry&, const Entry&) = default;
};

constexpr auto describe_record(json::Tag<Entry>) {
    using R = Entry;
    return json::record<R>(
        "Entry", json::Extra::Drop, json::field("id", &R::id), json::field("number", &R::number),
        json::field("originalName", &R::original_name), json::field("sizeBytes", &R::size_bytes),
        json::field("sha256", &R::sha256));
}

struct Index {
    std::uint32_t current_number = 0;
    std::vector<Entry> versions;

    friend bool operator==(const Index&, const Index&) = default;
};

constexpr auto describe_record(json::Tag<Index>) {
    using R = Index;
    return json::record<R>("Index", json::Extra::Drop,
                           json::field("currentNumber", &R::current_number),
                           json::field("versions", &R::versions));
}

// Array form: 3 to 7 elements; null only for operationId.
struct TeacherFileRequest {
    std::string action;
    std::string account_id;
    std::string courseware_id;
    std::string version_id;
    std::string access_token;
    std::string data;
    std::optional<std::string> operation_id;

    friend bool operator==(const TeacherFileRequest&, const TeacherFileRequest&) = default;
};

constexpr auto describe_record(json::Tag<TeacherFileRequest>) {
    using R = TeacherFileRequest;
    return json::record<R>(
        "TeacherFileRequest", json::Extra::Drop, json::field("action", &R::action),
        json::field("accountId", &R::account_id), json::field("coursewareId", &R::courseware_id),
        json::field("versionId", &R::version_id, json::k_defaulted),
        json::field("accessToken", &R::access_token, json::k_defaulted),
        json::field("data", &R::data, json::k_defaulted),
        json::field("operationId", &R::operation_id, json::k_defaulted));
}

// Every JSON read bounds its input first: an index file above this is refused unread.
inline constexpr std::size_t k_index_limit = 1024 * 1024;

// Reads the whole index file; a file above k_index_limit is refused as too large.
[[nodiscard]] json::ReadResult<Index> parse_teacher_courseware_index(ByteView bytes);

// Reads one version entry from a generic value (a version object of the service's reply):
// an object in the object form, an array in the array form, anything else refused.
[[nodiscard]] json::ReadResult<Entry> read_teacher_version_entry_value(const json::Value& value);

// A generic object with the entry's five members; written with its keys in byte order
// (id, number, originalName, sha256, sizeBytes). The store adds members of its own to it.
json::Value build_teacher_file_value(const Entry& entry);

// Appends the entry's compact form, keys in declared order.
void serialize_courseware_version(std::string& out, const Entry& entry);

// The index file's text: {"currentNumber":…,"versions":[…]}, compact.
std::string write_teacher_courseware_index(const Index& index);

} // namespace orvane::records::teacher_store
