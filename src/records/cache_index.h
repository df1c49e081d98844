// The courseware cache index ("index.json" of the protected courseware folder) and its entry,
// which the courseware commands also report to the web interface. The reader checks the JSON
// shape and the field types only; what a loaded index must satisfy is the cache's rule.
#pragma once

#include "support/bytes.h"
#include "support/uuid.h"

#include "json/record.h"
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvane::records {

// Every field required in both forms; extra keys dropped, a repeated key refused.
struct CacheEntry {
    Uuid publication_id;
    Uuid version_id;
    std::string original_name;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string local_path;
    std::string downloaded_at;

    friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

constexpr auto describe_record(json::Tag<CacheEntry>) {
    using R = CacheEntry;
    return json::record<R>(
        "CacheEntry", json::Extra::Drop, json::field("publicationId", &R::publication_id),
        json::field("versionId", &R::version_id), json::field("originalName", &R::original_name),
        json::field("sha256", &R::sha256), json::field("sizeBytes", &R::size_bytes),
        json::field("localPath", &R::local_path), json::field("downloadedAt", &R::downloaded_at));
}

struct CacheIndex {
    std::uint8_t schema = 0;
    // Keyed by text (the cache uses the entry's lower-case versionId); a key that occurs again
    // in a document replaces the entry read before it. Held and written in byte order.
    std::map<std::string, CacheEntry> entries;

    friend bool operator==(const CacheIndex&, const CacheIndex&) = default;
};

constexpr auto describe_record(json::Tag<CacheIndex>) {
    using R = CacheIndex;
    return json::record<R>("CacheIndex", json::Extra::Drop, json::field("schema", &R::schema),
                           json::field("entries", &R::entries));
}

// The index file's size limit; a larger file is unreadable without being read as JSON.
inline constexpr std::size_t k_cache_index_limit = 8 * 1024 * 1024;

// Reads one whole index file. Sets no bound of its own: the caller keeps to the limit above.
[[nodiscard]] json::ReadResult<CacheIndex> parse_cache_index(ByteView bytes);

// The index file's text: the indented form, two spaces a level, one member a line.
std::string write_cache_index(const CacheIndex& index);

// The same text handed to `sink` in slices of at least `slice_bytes` (the last may be shorter),
// so that a large index goes to its file without being held whole. Stops at the first slice
// `sink` refuses (answers false); answers whether every slice was taken.
bool write_cache_index_in_slices(const CacheIndex& index, std::size_t slice_bytes,
                                 const std::function<bool(std::string_view)>& sink);

} // namespace orvane::records
