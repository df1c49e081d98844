/*
 * Implements the usage, list and prune cache commands and the JSON text that reports their
 * results. Usage only scans the cache folder and sums file sizes. List and prune run adopt first,
 * then take the in-process index mutex and the cross-process folder lock. List then loads the
 * index with file verification. Prune loads the index without verification, scans the folder, and
 * removes candidates oldest first through delete_pruned_file, which works under the download
 * registry lock. Each command runs inside run_blocking_step, so a throw becomes that command's
 * interrupted text.
 */
#include "courseware/cache_commands.h"

#include "courseware/blocking_step.h"
#include "courseware/cache_layout.h"
#include "platform/path_text.h"
#include "storage/protected_path.h"
#include "storage/verification_state.h"

#include "json/record.h"
#include "json/writer.h"
#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace orvane::courseware {
namespace {

using records::CacheEntry;

// Caps at the uint64 maximum instead of wrapping. For example, a = max − 10 and b = 20 gives max.
// All byte totals in this file go through it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

using UuidSet = std::set<Uuid::Octets>;
using PairSet = std::set<std::pair<Uuid::Octets, Uuid::Octets>>;

} // namespace

Result<PruneDeletion> delete_pruned_file(const CacheCommandContext& context,
                                         const ScannedFile& file) {
    // The guard lives until return, so the registration check and the deletion below happen under
    // one hold of the registry lock.
    auto registry = context.downloads.registry_mutex().lock();
    if (registry.poisoned()) {
        return fail(k_text_download_state_unavailable);
    }
    if (context.downloads.is_registered_locked(file.publication_id, file.version_id)) {
        return PruneDeletion::skipped;
    }
    // Every failure after this point keeps the file, writes one stderr line (the prefix plus the
    // failure's text) and counts as skipped, not as an error. One undeletable file therefore never
    // stops the prune.
    const auto skip = [](const std::string& text) {
        std::fprintf(stderr, "%s%s\n", k_text_prune_skipped, text.c_str());
        return PruneDeletion::skipped;
    };
    const auto folder_path = parent_folder(file.path);
    if (!folder_path) {
        return skip(storage::k_text_entry_path_invalid);
    }
    auto folder = storage::open_protected_root(*folder_path, storage::Creation::open_existing);
    if (!folder) {
        return skip(folder.error().text);
    }
    auto opened = storage::open_protected_file(*folder, file.path, {});
    if (!opened) {
        return skip(opened.error().text);
    }
    auto identity = storage::check_file_identity(opened->get());
    if (!identity) {
        return skip(identity.error().text);
    }
    // The open file's identity must equal the one the scan recorded, so a file that was replaced
    // or rewritten since the scan is kept.
    if (*identity != file.identity) {
        return skip(k_text_file_changed_before_prune);
    }
    if (auto deleted = storage::delete_protected_file(*folder, std::move(*opened), file.path);
        !deleted) {
        return skip(deleted.error().text);
    }
    return PruneDeletion::deleted;
}

namespace {

// Whether an indexed complete file still matches its entry; any failure keeps the file.
bool entry_file_intact(const std::string& root, const CacheEntry& entry) {
    auto located = locate_entry_file(root, entry);
    if (!located) {
        return false;
    }
    const auto folder_path = parent_folder(*located);
    if (!folder_path) {
        return false;
    }
    auto folder = storage::open_protected_root(*folder_path, storage::Creation::open_existing);
    if (!folder) {
        return false;
    }
    auto file = storage::open_protected_file(*folder, *located, {});
    if (!file) {
        return false;
    }
    auto outcome = storage::verify_cached_file(file->get(), *located, entry.size_bytes,
                                               entry.sha256, storage::Rehash::no);
    // A verification error and any outcome other than Verified both count as not intact, and the
    // caller then keeps the file.
    return outcome && *outcome == storage::VerificationOutcome::Verified;
}

Result<PruneResult> prune_courseware_cache_impl(const CacheCommandContext& context,
                                                const PruneArguments& arguments,
                                                std::int64_t now_seconds) {
    // Loads without verifying files, through the lock's remembered read. Files are checked one at
    // a time only when chosen for deletion, so a prune that stays under the limit verifies
    // nothing.
    auto index = load_courseware_index(context.index_lock, context.root, VerifyFiles::no);
    if (!index) {
        return std::unexpected(index.error());
    }
    auto scanned = scan_courseware_cache(context.root);
    if (!scanned) {
        return std::unexpected(scanned.error());
    }
    PruneResult result;
    // The starting total counts every scanned file, quarantined ones included, even though the
    // loop never deletes those.
    std::uint64_t used = compute_cache_usage(*scanned).used_bytes;

    UuidSet protected_set;
    for (const Uuid& id : arguments.protected_versions) {
        protected_set.insert(id.octets());
    }
    std::optional<UuidSet> retained_versions;
    if (arguments.retained_versions) {
        retained_versions.emplace();
        for (const Uuid& id : *arguments.retained_versions) {
            retained_versions->insert(id.octets());
        }
    }
    std::optional<PairSet> retained_downloads;
    if (arguments.retained_downloads) {
        retained_downloads.emplace();
        for (const auto& pair : *arguments.retained_downloads) {
            retained_downloads->emplace(pair.publication_id.octets(), pair.version_id.octets());
        }
    }

    std::vector<const ScannedFile*> order;
    for (const ScannedFile& file : *scanned) {
        order.push_back(&file);
    }
    // Partial files come before complete ones, and each group is ordered oldest write first. The
    // stable sort keeps scan order for equal times. For example, partial at t=5, complete at t=1
    // and partial at t=3 become partial 3, partial 5, complete 1.
    std::ranges::stable_sort(order, [](const ScannedFile* a, const ScannedFile* b) {
        if (a->partial != b->partial) {
            return a->partial;
        }
        return a->last_write < b->last_write;
    });

    const std::int64_t now_ns = now_seconds * 1'000'000'000;
    bool entries_removed = false;
    for (const ScannedFile* file : order) {
        if (file->quarantine) {
            continue;
        }
        // This unlocked check is only a filter, because delete_pruned_file checks again under the
        // lock. An error here aborts the whole prune.
        auto registered = context.downloads.is_registered(file->publication_id, file->version_id);
        if (!registered) {
            return std::unexpected(registered.error());
        }
        if (*registered) {
            continue;
        }
        if (file->partial) {
            const auto version = file->version_id.octets();
            // This selects which partial files may go. With retained_downloads, any pair not
            // listed may go, and protected versions are not consulted. Without retained_downloads
            // and without retained_versions, no partial file goes. With only retained_versions,
            // those whose version is neither retained nor protected may go.
            if (retained_downloads) {
                if (retained_downloads->contains({file->publication_id.octets(), version})) {
                    continue;
                }
            } else if (!retained_versions) {
                continue;
            } else if (retained_versions->contains(version) || protected_set.contains(version)) {
                continue;
            }
            // Young means the write time is in the future, or the file is less than
            // k_partial_max_age seconds old after truncating division. Example: now 1,000,000 s
            // and last write 500,000 s gives an age of 500,000 < 604,800, so the file is young. A
            // young file goes only while usage exceeds max_bytes, while an old one goes regardless
            // of size.
            const bool young =
                static_cast<std::int64_t>(file->last_write) > now_ns ||
                (now_ns - static_cast<std::int64_t>(file->last_write)) / 1'000'000'000 <
                    static_cast<std::int64_t>(k_partial_max_age);
            if (young && used <= arguments.max_bytes) {
                continue;
            }
        } else {
            // Complete versions go only while usage is over max_bytes. Once deletions bring usage
            // to the limit, the remaining ones stay, and the sort makes the oldest go first.
            if (used <= arguments.max_bytes || protected_set.contains(file->version_id.octets())) {
                continue;
            }
            // The file must be the one its entry names (the key is the version id text, and the
            // path must match) and must still verify. An unindexed, misplaced or damaged complete
            // file is kept.
            const auto entry = index->entries.find(file->version_id.to_string());
            if (entry == index->entries.end() ||
                !same_cache_path(entry->second.local_path, file->path) ||
                !entry_file_intact(context.root, entry->second)) {
                continue;
            }
        }
        auto deleted = delete_pruned_file(context, *file);
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        if (*deleted == PruneDeletion::skipped) {
            continue;
        }
        // The subtraction clamps at zero.
        used = used > file->size ? used - file->size : 0;
        result.freed_bytes = saturating_add(result.freed_bytes, file->size);
        if (file->partial) {
            ++result.removed_parts;
        } else {
            // The entry is erased only in memory; the index is saved once after the loop.
            index->entries.erase(file->version_id.to_string());
            ++result.removed_entries;
            entries_removed = true;
        }
    }
    // Removing only partial files leaves the index unchanged, so no save happens.
    if (entries_removed) {
        if (auto saved = save_courseware_index(context.root, *index); !saved) {
            return std::unexpected(saved.error());
        }
    }
    // What the scan found less what was deleted: every deletion checked its file against the
    // scan, and a second walk of a large cache would cost as much as the first.
    result.used_bytes = used;
    return result;
}

} // namespace

// A file flagged both partial and quarantine adds to both of those sums as well as to used_bytes.
CacheUsage compute_cache_usage(const std::vector<ScannedFile>& files) {
    CacheUsage usage;
    for (const ScannedFile& file : files) {
        usage.used_bytes = saturating_add(usage.used_bytes, file.size);
        if (file.partial) {
            usage.partial_bytes = saturating_add(usage.partial_bytes, file.size);
            usage.parts.push_back(
                {file.publication_id, file.version_id, file.size, file.extension});
        }
        if (file.quarantine) {
            usage.quarantine_bytes = saturating_add(usage.quarantine_bytes, file.size);
            usage.quarantine_paths.push_back(platform::path_text_lossy(file.path));
        }
    }
    return usage;
}

Result<CacheUsage> run_courseware_usage(const CacheCommandContext& context) {
    // Usage only scans the folder: it runs no adopt, takes no index lock and loads no index.
    return run_blocking_step(k_text_usage_interrupted, [&]() -> Result<CacheUsage> {
        auto scanned = scan_courseware_cache(context.root);
        if (!scanned) {
            return std::unexpected(scanned.error());
        }
        return compute_cache_usage(*scanned);
    });
}

Result<std::vector<CacheEntry>> run_courseware_list(const CacheCommandContext& context) {
    return run_blocking_step(k_text_list_interrupted, [&]() -> Result<std::vector<CacheEntry>> {
        // Adopt runs before any lock is taken, and its outcome is ignored.
        if (context.adopt) {
            context.adopt();
        }
        // The in-process mutex is taken first, then the folder lock. Both guards live until the
        // lambda returns, so the load happens under both. A poisoned mutex answers its own text,
        // not the interrupted text.
        auto guard = context.index_lock.mutex().lock();
        if (guard.poisoned()) {
            return fail(k_text_index_lock_poisoned);
        }
        auto across_processes = IndexLock::hold_across_processes(context.root);
        if (!across_processes) {
            return std::unexpected(across_processes.error());
        }
        // The verifying load drops entries whose files are missing or fail their size or digest
        // check. Those entries are left out of the answer, but no save happens here.
        auto index = load_courseware_index(context.index_lock, context.root, VerifyFiles::yes);
        if (!index) {
            return std::unexpected(index.error());
        }
        std::vector<CacheEntry> entries;
        for (auto& [key, entry] : index->entries) {
            // Entries are moved out, because the local index is discarded on return.
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

Result<PruneResult> run_courseware_prune(const CacheCommandContext& context,
                                         const PruneArguments& arguments) {
    return run_blocking_step(k_text_prune_interrupted, [&]() -> Result<PruneResult> {
        if (context.adopt) {
            context.adopt();
        }
        // The same two locks, in the same order as list, are held across the whole prune,
        // including its index save.
        auto guard = context.index_lock.mutex().lock();
        if (guard.poisoned()) {
            return fail(k_text_index_lock_poisoned);
        }
        auto across_processes = IndexLock::hold_across_processes(context.root);
        if (!across_processes) {
            return std::unexpected(across_processes.error());
        }
        // These clock seconds are the reference for the age of partial files.
        return prune_courseware_cache_impl(context, arguments, context.clock.unix_seconds());
    });
}

std::string serialize_cache_usage(const CacheUsage& usage) {
    // Keys are written in a fixed order, with numbers in decimal from std::to_string.
    std::string text = "{\"usedBytes\":" + std::to_string(usage.used_bytes) +
                       ",\"partialBytes\":" + std::to_string(usage.partial_bytes) + ",\"parts\":[";
    for (std::size_t i = 0; i < usage.parts.size(); ++i) {
        const PartialDownload& part = usage.parts[i];
        text += (i ? ",{" : "{");
        text += "\"publicationId\":\"" + part.publication_id.to_string() + "\",\"versionId\":\"" +
                part.version_id.to_string() +
                "\",\"sizeBytes\":" + std::to_string(part.size_bytes) + ",\"extension\":\"" +
                part.extension + "\"}";
    }
    text += "],\"quarantineBytes\":" + std::to_string(usage.quarantine_bytes) +
            ",\"quarantinePaths\":[";
    for (std::size_t i = 0; i < usage.quarantine_paths.size(); ++i) {
        if (i) {
            text += ",";
        }
        // Quarantine paths are written through json::append_quoted.
        json::append_quoted(text, usage.quarantine_paths[i]);
    }
    text += "]}";
    return text;
}

std::string serialize_cache_list(const std::vector<CacheEntry>& entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) {
            text += ",";
        }
        // Each entry's text comes from write_compact, and an empty list gives "[]".
        text += json::write_compact(entries[i]);
    }
    return text + "]";
}

std::string serialize_prune_result(const PruneResult& result) {
    // The keys come out in this fixed order.
    return "{\"removedEntries\":" + std::to_string(result.removed_entries) +
           ",\"freedBytes\":" + std::to_string(result.freed_bytes) +
           ",\"usedBytes\":" + std::to_string(result.used_bytes) +
           ",\"removedParts\":" + std::to_string(result.removed_parts) + "}";
}

} // namespace orvane::courseware
