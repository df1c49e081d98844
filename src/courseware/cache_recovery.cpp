/*
 * Recovers granted files into the index in two phases for each version. Outside the index lock,
 * the request is validated and its file is found through protected opens and checked against its
 * size and digest. Then, holding the in-process mutex and then the cross-process folder lock, the
 * emergency catalog is read again and its generation and grant compared, and the index is
 * reloaded, given the entry and saved. Adoption first decides under the lock which granted
 * versions are already indexed, checking files on disk only for entries that do not record the
 * granted file, then releases the lock and recovers the rest one at a time. The single-version
 * command recovers its grant, then runs adoption over the whole catalog and ignores that second
 * step's result.
 */
#include "courseware/cache_recovery.h"

#include "courseware/blocking_step.h"
#include "courseware/cache_layout.h"
#include "courseware/download_request.h"
#include "platform/path_text.h"
#include "storage/protected_path.h"
#include "storage/verification_state.h"
#include "support/text.h"

#include <set>
#include <sys/stat.h>

namespace orvane::courseware {
namespace {

using records::CacheEntry;
using records::DownloadRequest;
using records::Grant;

// A plain status query that follows links: a folder that is missing (or unreachable) is no
// failure here, only a cache with nothing to adopt. The protected open that follows refuses
// links on its own terms.
bool folder_answers(const std::string& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0;
}

// The entry of the request's file when it lies intact at its place; nothing when the folder
// or file is absent or its size or digest does not match.
Result<std::optional<CacheEntry>>
find_intact_file(const std::string& folder, const DownloadRequest& request, const Clock& clock) {
    // An unsupported name is an error, not an absent file; the type also gives the extension of
    // the file looked for.
    const auto type = classify_courseware_file(request.original_name);
    if (!type) {
        return fail(k_text_unsupported_type);
    }
    // open_existing: recovery never creates the cache folder.
    auto root = storage::open_protected_root(folder, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    const std::string publication = request.publication_id.to_string();
    // Existence is asked before each open so that a missing publication folder or file gives an
    // empty answer instead of an open failure; a failure of the query itself is still an error.
    auto has_publication =
        storage::protected_entry_exists(*root, storage::join_path(root->path(), publication));
    if (!has_publication) {
        return std::unexpected(has_publication.error());
    }
    if (!*has_publication) {
        return std::optional<CacheEntry>();
    }
    auto publication_folder = storage::open_protected_subdir(*root, publication);
    if (!publication_folder) {
        return std::unexpected(publication_folder.error());
    }
    const std::string path = storage::join_path(publication_folder->path(),
                                                request.version_id.to_string() + "." + *type);
    auto has_file = storage::protected_entry_exists(*publication_folder, path);
    if (!has_file) {
        return std::unexpected(has_file.error());
    }
    if (!*has_file) {
        return std::optional<CacheEntry>();
    }
    // The file is opened through the publication folder's protected handle, and that same
    // descriptor is the one verified, so the file checked is the file opened.
    auto file = storage::open_protected_file(*publication_folder, path, {});
    if (!file) {
        return std::unexpected(file.error());
    }
    auto outcome = storage::verify_cached_file(file->get(), path, request.size_bytes,
                                               request.sha256, storage::Rehash::yes);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    // A size or content mismatch is not an error: a damaged file is simply not recovered and
    // nothing is recorded.
    if (*outcome != storage::VerificationOutcome::Verified) {
        return std::optional<CacheEntry>();
    }
    // The entry names the path just verified, and its downloadedAt is the clock's time now, not
    // the file's.
    return std::optional<CacheEntry>(entry_for_request(request, path, clock));
}

// Whether the entry (one that fits the cache) records the request's file: the same folder and
// name, size and digest.
bool entry_records_request(const CacheEntry& entry, const DownloadRequest& request) {
    // The type check on the request matters: two unsupported names both classify as nothing, and
    // without it they would compare equal. Types are compared after classification, so "a.PPTX"
    // and "b.pptx" agree, and digests are compared without regard to case.
    const auto type = classify_courseware_file(request.original_name);
    return entry.publication_id == request.publication_id &&
           entry.version_id == request.version_id && entry.size_bytes == request.size_bytes &&
           type && classify_courseware_file(entry.original_name) == type &&
           ascii_lower(entry.sha256) == ascii_lower(request.sha256);
}

// A different generation refuses even when the grant is still listed, so a catalog replaced after
// verification never authorises the write. Wanted is a Grant for the single-version command,
// compared as it is, or a DownloadRequest for adoption, compared with each grant converted through
// make_recovery_grant.
template <class Wanted>
Result<void> recheck_emergency_grant(RecoveryContext& context, std::uint64_t generation,
                                     const Wanted& wanted) {
    auto read = read_emergency_catalog(context.emergency);
    if (!read) {
        return std::unexpected(read.error());
    }
    if (read->generation != generation) {
        return fail(k_code_file_not_authorized);
    }
    for (const Grant& grant : read->catalog.grants) {
        if constexpr (std::is_same_v<Wanted, Grant>) {
            if (grant == wanted) {
                return {};
            }
        } else {
            if (make_recovery_grant(grant) == wanted) {
                return {};
            }
        }
    }
    return fail(k_code_file_not_authorized);
}

// Under the index lock: the grant checked again, the index reloaded, the entry set, saved.
template <class Wanted>
Result<void> record_entry(RecoveryContext& context, std::uint64_t generation, const Wanted& wanted,
                          const CacheEntry& entry) {
    // The mutex comes first and the cross-process lock second; a poisoned mutex refuses the write
    // outright.
    auto guard = context.index_lock.mutex().lock();
    if (guard.poisoned()) {
        return fail(k_text_index_lock_poisoned);
    }
    // The answered descriptor stays open to the end of the function, so the folder stays locked
    // through the reload and the save; a folder that does not exist yet gives an empty descriptor.
    auto across_processes = IndexLock::hold_across_processes(context.folder);
    if (!across_processes) {
        return std::unexpected(across_processes.error());
    }
    // The grant is checked again under the lock, right before the write, so time spent hashing a
    // large file cannot let a grant that has since been withdrawn through.
    if (auto granted = recheck_emergency_grant(context, generation, wanted); !granted) {
        return granted;
    }
    // Reloaded inside the lock so that entries others wrote since the last read are kept and not
    // overwritten; VerifyFiles::no leaves the other entries' files unchecked.
    auto index = load_courseware_index(context.index_lock, context.folder, VerifyFiles::no);
    if (!index) {
        return std::unexpected(index.error());
    }
    // insert_or_assign replaces any entry already under this versionId.
    index->entries.insert_or_assign(entry.version_id.to_string(), entry);
    return save_courseware_index(context.folder, *index);
}

} // namespace

Result<std::string> emergency_courseware_root(platform::Shell& app) {
    auto data = app.app_data_dir();
    if (!data) {
        // Unlike courseware_cache_root, the shell's failure is replaced by the storage code
        // without its text.
        return fail(k_code_storage_unavailable);
    }
    return platform::path_text_lossy(*data / k_courseware_folder);
}

// Copies the five fields a grant carries; every other field of the request keeps its default.
DownloadRequest make_recovery_grant(const Grant& grant) {
    DownloadRequest request;
    request.publication_id = grant.publication_id;
    request.version_id = grant.version_id;
    request.original_name = grant.original_name;
    request.sha256 = grant.sha256;
    request.size_bytes = grant.size_bytes;
    return request;
}

Result<std::optional<CacheEntry>> recover_cached_version(RecoveryContext& context,
                                                         const DownloadRequest& request,
                                                         std::uint64_t generation,
                                                         const Grant& grant) {
    // The request is validated before the file system is touched.
    if (auto checked = check_download_request(request); !checked) {
        return std::unexpected(checked.error());
    }
    // A cache folder that does not answer means nothing to recover, not a failure.
    if (!folder_answers(context.folder)) {
        return std::optional<CacheEntry>();
    }
    auto found = find_intact_file(context.folder, request, context.emergency.clock);
    // Passes on both errors and "no intact file"; only a found file goes on to be recorded.
    if (!found || !*found) {
        return found;
    }
    if (auto recorded = record_entry(context, generation, grant, **found); !recorded) {
        return std::unexpected(recorded.error());
    }
    return found;
}

Result<std::vector<CacheEntry>>
adopt_granted_cache_files(RecoveryContext& context, const std::vector<DownloadRequest>& requests,
                          std::uint64_t generation) {
    std::vector<CacheEntry> adopted;
    if (!folder_answers(context.folder)) {
        return adopted;
    }
    // Which granted versions are indexed with their file intact. An entry that records the
    // granted file itself (its folder, name, size and digest) is taken as it is: were its file
    // not intact, adopting would hash the file against the same digest and skip it all the
    // same. Only the other granted entries' files are checked, so a list or prune does not
    // look at every file of a large cache twice.
    std::set<std::string> indexed;
    {
        // Only granted keys are loaded, so entries for other versions are neither kept in memory
        // nor checked.
        std::set<std::string> granted;
        for (const DownloadRequest& request : requests) {
            granted.insert(request.version_id.to_string());
        }
        auto guard = context.index_lock.mutex().lock();
        if (guard.poisoned()) {
            return fail(k_text_index_lock_poisoned);
        }
        auto across_processes = IndexLock::hold_across_processes(context.folder);
        if (!across_processes) {
            return std::unexpected(across_processes.error());
        }
        // The first load skips the disk, so entries that record the granted file itself cost no
        // hashing.
        auto entries =
            load_courseware_entries(context.index_lock, context.folder, granted, VerifyFiles::no);
        if (!entries) {
            return std::unexpected(entries.error());
        }
        std::set<std::string> unsure;
        for (const DownloadRequest& request : requests) {
            const std::string key = request.version_id.to_string();
            const auto found = entries->entries.find(key);
            if (found == entries->entries.end()) {
                continue;
            }
            (entry_records_request(found->second, request) ? indexed : unsure).insert(key);
        }
        if (!unsure.empty()) {
            // The unsure keys are loaded again, this time checked against their files; a key that
            // this load still holds counts as indexed, and the others are left for adoption below.
            auto intact = load_courseware_entries(context.index_lock, context.folder, unsure,
                                                  VerifyFiles::yes);
            if (!intact) {
                return std::unexpected(intact.error());
            }
            for (const auto& [key, entry] : intact->entries) {
                indexed.insert(key);
            }
        }
    }
    // The lock was released when the block above closed, so files are hashed without it;
    // record_entry takes it again for each write.
    for (const DownloadRequest& request : requests) {
        if (indexed.contains(request.version_id.to_string())) {
            continue;
        }
        // An invalid request ends the whole adoption with an error; entries recorded earlier in
        // the loop stay saved.
        if (auto checked = check_download_request(request); !checked) {
            return std::unexpected(checked.error());
        }
        // Asked again for each version, since the folder may have gone while earlier files were
        // hashed.
        if (!folder_answers(context.folder)) {
            continue;
        }
        auto found = find_intact_file(context.folder, request, context.emergency.clock);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found) {
            continue;
        }
        // The request itself is passed as Wanted, so the recheck compares it with each grant
        // converted the same way.
        if (auto recorded = record_entry(context, generation, request, **found); !recorded) {
            return std::unexpected(recorded.error());
        }
        // Only entries written by this call are answered; versions that were already indexed are
        // not listed.
        adopted.push_back(std::move(**found));
    }
    return adopted;
}

Result<std::vector<CacheEntry>> apply_emergency_grants_to_cache(RecoveryContext& context) {
    auto read = read_emergency_catalog(context.emergency);
    if (!read) {
        return std::unexpected(read.error());
    }
    std::vector<DownloadRequest> requests;
    requests.reserve(read->catalog.grants.size());
    for (const Grant& grant : read->catalog.grants) {
        requests.push_back(make_recovery_grant(grant));
    }
    // All requests come from one catalog read and carry its generation, so a catalog replaced
    // during adoption stops every later write.
    return adopt_granted_cache_files(context, requests, read->generation);
}

Result<std::optional<CacheEntry>>
recover_courseware_cache(RecoveryContext& context, const Uuid& publication, const Uuid& version) {
    auto read = read_emergency_catalog(context.emergency);
    if (!read) {
        return std::unexpected(read.error());
    }
    const Grant* grant = nullptr;
    // The first grant that matches both UUIDs is taken.
    for (const Grant& candidate : read->catalog.grants) {
        if (candidate.publication_id == publication && candidate.version_id == version) {
            grant = &candidate;
            break;
        }
    }
    if (grant == nullptr) {
        return fail(k_code_file_not_authorized);
    }
    const std::uint64_t generation = read->generation;
    return run_blocking_step(k_code_file_unavailable, [&]() -> Result<std::optional<CacheEntry>> {
        auto recovered =
            recover_cached_version(context, make_recovery_grant(*grant), generation, *grant);
        if (!recovered) {
            return recovered;
        }
        (void)apply_emergency_grants_to_cache(context);
        return recovered;
    });
}

Result<ProcessRecovery> process_recovery(platform::Shell& app) {
    // Either step's failure is passed on as it is, and the emergency context is built before the
    // folder.
    auto emergency = process_emergency_context(app);
    if (!emergency) {
        return std::unexpected(emergency.error());
    }
    auto folder = emergency_courseware_root(app);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return ProcessRecovery{std::move(*emergency), std::move(*folder)};
}

} // namespace orvane::courseware
