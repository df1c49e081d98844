// The scan of the courseware cache: every file on disk that fits the cache's layout (complete,
// partial and quarantined copies in the publication folders), with the identity read at the
// scan. Names that do not fit are passed over silently; a name that fits but is no plain file
// with one link fails the whole scan. The scan never writes, moves or deletes anything.
#pragma once

#include "storage/protected_root.h"
#include "support/result.h"
#include "support/uuid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::courseware {

struct ScannedFile {
    std::string extension; // "ppt", "pptx", "doc" or "docx"
    Uuid publication_id;
    Uuid version_id;
    std::uint64_t size = 0;
    std::string path;
    std::uint64_t last_write = 0; // nanoseconds since the Unix epoch
    storage::FileIdentity identity;
    bool partial = false;
    bool quarantine = false;
};

// What a publication folder's entry name says, when it fits the layout.
struct CacheFileName {
    std::string extension;
    Uuid version_id;
    bool partial = false;
    bool quarantine = false;
};

// The layout's reading of one name inside a publication folder; nothing when it does not fit.
std::optional<CacheFileName> classify_cache_file_name(std::string_view name);

// The files of the cache at `root`, root entries in listing order and each publication
// folder's entries in listing order.
[[nodiscard]] Result<std::vector<ScannedFile>> scan_courseware_cache(std::string_view root);

} // namespace orvane::courseware
