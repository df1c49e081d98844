// The records that arrive as command arguments: a classroom request to relay, an identity
// flow, a courseware download and a partial download a prune must keep. They carry only what
// the web interface sent; what is valid in them is the owning commands' business. None
// refuses extra keys.
#pragma once

#include "support/uuid.h"

#include "json/record.h"
#include "json/value.h"
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::records {

// `request` of classroom_api_request. Array form: 2 to 4 elements.
struct ClassroomApiRequest {
    std::string method;
    std::string path;
    std::optional<json::Value> body; // null and an absent key both mean no body
    std::string idempotency_key;     // absent: empty; null is refused

    friend bool operator==(const ClassroomApiRequest&, const ClassroomApiRequest&) = default;
};

constexpr auto describe_record(json::Tag<ClassroomApiRequest>) {
    using R = ClassroomApiRequest;
    return json::record<R>("ClassroomApiRequest", json::Extra::Drop,
                           json::field("method", &R::method), json::field("path", &R::path),
                           json::field("body", &R::body, json::k_defaulted),
                           json::field("idempotencyKey", &R::idempotency_key, json::k_defaulted));
}

// `request` of establish_device_identity. Array form: 2 to 3 elements.
struct IdentityRequest {
    std::string flow;
    json::Value body; // required, null held as null
    std::string idempotency_key;

    friend bool operator==(const IdentityRequest&, const IdentityRequest&) = default;
};

constexpr auto describe_record(json::Tag<IdentityRequest>) {
    using R = IdentityRequest;
    return json::record<R>("IdentityRequest", json::Extra::Drop, json::field("flow", &R::flow),
                           json::field("body", &R::body),
                           json::field("idempotencyKey", &R::idempotency_key, json::k_defaulted));
}

// `request` of download_courseware. Array form: 5 to 6 elements.
struct DownloadRequest {
    Uuid publication_id;
    Uuid version_id;
    std::string original_name;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::optional<Uuid> download_id;

    friend bool operator==(const DownloadRequest&, const DownloadRequest&) = default;
};

constexpr auto describe_record(json::Tag<DownloadRequest>) {
    using R = DownloadRequest;
    return json::record<R>(
        "DownloadRequest", json::Extra::Drop, json::field("publicationId", &R::publication_id),
        json::field("versionId", &R::version_id), json::field("originalName", &R::original_name),
        json::field("sha256", &R::sha256), json::field("sizeBytes", &R::size_bytes),
        json::field("downloadId", &R::download_id, json::k_defaulted));
}

// One element of prune_courseware_cache's optional `retainedDownloads`. Array form: exactly 2.
struct RetainedDownload {
    Uuid publication_id;
    Uuid version_id;

    friend bool operator==(const RetainedDownload&, const RetainedDownload&) = default;
};

constexpr auto describe_record(json::Tag<RetainedDownload>) {
    using R = RetainedDownload;
    return json::record<R>("RetainedDownload", json::Extra::Drop,
                           json::field("publicationId", &R::publication_id),
                           json::field("versionId", &R::version_id));
}

} // namespace orvane::records
