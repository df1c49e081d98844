// The place of one download in the cache: a complete copy that still verifies is reported
// ready and left alone; a damaged one is set aside under a quarantine name (never deleted);
// otherwise the partial file is opened (created when missing) and its length is where the
// transfer resumes. A partial file longer than the version is replaced by an empty one.
#pragma once

#include "records/cache_index.h"
#include "records/command_records.h"
#include "storage/protected_root.h"
#include "support/clock.h"
#include "support/result.h"
#include "support/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::courseware {

struct SlotReady {
    records::CacheEntry entry;
};

struct SlotPartial {
    storage::ProtectedRoot folder;             // the publication folder
    UniqueFd file;                             // the partial file, open for writing
    std::uint64_t offset = 0;                  // its length
    std::optional<std::string> preserved_path; // a copy quarantined on the way
};

using DownloadSlot = std::variant<SlotReady, SlotPartial>;

[[nodiscard]] Result<DownloadSlot> prepare_download_slot(const records::DownloadRequest& request,
                                                         std::string_view final_path,
                                                         std::string_view partial_path,
                                                         const Clock& clock);

// Renames the open file `fd` (found at `final_path`) in its folder, without replacing, to
// "quarantine-{versionId}-{fresh v4}.{ext}"; answers the new path.
[[nodiscard]] Result<std::string> quarantine_cached_file(const storage::ProtectedRoot& folder,
                                                         int fd, std::string_view final_path,
                                                         const records::DownloadRequest& request);

} // namespace orvane::courseware
