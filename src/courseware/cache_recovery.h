// Recovery of granted files into the cache index: a version the emergency catalog grants,
// whose file lies intact at its place in the cache, is entered into the index as if its
// download had just finished. Files are only read here, never created, moved or deleted.
// Each entry is written under the index lock after a fresh catalog read confirms that the
// same identity still holds the same grant; verification runs outside the lock.
#pragma once

#include "courseware/cache_index.h"
#include "courseware/emergency_catalog.h"
#include "platform/shell.h"
#include "records/cache_index.h"
#include "records/command_records.h"
#include "records/emergency_catalog.h"
#include "support/result.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::courseware {

inline constexpr char k_code_file_unavailable[] = "EMERGENCY_FILE_UNAVAILABLE";
inline constexpr char k_code_file_not_authorized[] = "EMERGENCY_FILE_NOT_AUTHORIZED";

// What recovery and adoption reach.
struct RecoveryContext {
    EmergencyContext& emergency;
    IndexLock& index_lock;
    std::string folder; // the courseware folder
};

// The application-data folder + "/courseware", or the storage code. Opens nothing.
[[nodiscard]] Result<std::string> emergency_courseware_root(platform::Shell& app);

records::DownloadRequest make_recovery_grant(const records::Grant& grant);

// The entry of the version when its file is in place and intact; nothing otherwise.
[[nodiscard]] Result<std::optional<records::CacheEntry>>
recover_cached_version(RecoveryContext& context, const records::DownloadRequest& request,
                       std::uint64_t generation, const records::Grant& grant);

// Adds an entry for every requested version that had none and whose file is intact.
[[nodiscard]] Result<std::vector<records::CacheEntry>>
adopt_granted_cache_files(RecoveryContext& context,
                          const std::vector<records::DownloadRequest>& requests,
                          std::uint64_t generation);

[[nodiscard]] Result<std::vector<records::CacheEntry>>
apply_emergency_grants_to_cache(RecoveryContext& context);

// The command's body: the granted version's entry, or nothing when its file is not there.
[[nodiscard]] Result<std::optional<records::CacheEntry>>
recover_courseware_cache(RecoveryContext& context, const Uuid& publication, const Uuid& version);

// The process's context for the shell, or the failing part's code.
struct ProcessRecovery {
    EmergencyContext emergency;
    std::string folder;
};
[[nodiscard]] Result<ProcessRecovery> process_recovery(platform::Shell& app);

} // namespace orvane::courseware
