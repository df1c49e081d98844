// The stored emergency courseware catalog (decrypted content of "classroom-emergency.dpapi"):
// which courseware versions the class may open offline. Both records refuse keys that are not
// their own; the nested binding keeps its own rule and drops them.
#pragma once

#include "records/credential_records.h"
#include "support/bytes.h"
#include "support/uuid.h"

#include "json/record.h"
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::records {

struct Grant {
    Uuid publication_id;
    Uuid version_id;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string original_name;

    friend bool operator==(const Grant&, const Grant&) = default;
};

constexpr auto describe_record(json::Tag<Grant>) {
    using R = Grant;
    return json::record<R>(
        "Grant", json::Extra::Refuse, json::field("publicationId", &R::publication_id),
        json::field("versionId", &R::version_id), json::field("sha256", &R::sha256),
        json::field("sizeBytes", &R::size_bytes), json::field("originalName", &R::original_name));
}

struct Catalog {
    std::uint8_t schema = 0;
    ClassroomCredentialBinding binding;
    std::uint64_t cursor = 0;
    std::uint64_t checked_at = 0; // seconds since the Unix epoch
    std::vector<Grant> grants;    // in document order, repeats kept

    friend bool operator==(const Catalog&, const Catalog&) = default;
};

constexpr auto describe_record(json::Tag<Catalog>) {
    using R = Catalog;
    return json::record<R>("Catalog", json::Extra::Refuse, json::field("schema", &R::schema),
                           json::field("binding", &R::binding), json::field("cursor", &R::cursor),
                           json::field("checked_at", &R::checked_at),
                           json::field("grants", &R::grants));
}

// Reads the whole decrypted catalog. Sets no bound of its own: the caller reads only files of
// at most 4 MiB.
[[nodiscard]] json::ReadResult<Catalog> parse_emergency_catalog(ByteView bytes);

// The compact text that is encrypted and stored: keys in declared order, grants as objects.
std::string write_emergency_catalog(const Catalog& catalog);

} // namespace orvane::records
