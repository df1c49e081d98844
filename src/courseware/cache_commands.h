// The three cache commands of the classroom computer: what the cache holds on disk, the
// indexed versions whose files are present and intact, and the pruning that removes old
// partial downloads and, over the size limit, the least recently written complete versions
// while keeping what the caller marks as needed. Quarantined copies are only counted.
#pragma once

#include "courseware/active_downloads.h"
#include "courseware/cache_index.h"
#include "courseware/cache_scan.h"
#include "records/cache_index.h"
#include "records/command_records.h"
#include "support/clock.h"
#include "support/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::courseware {

inline constexpr char k_text_usage_interrupted[] = "本机课件空间计量操作中断。";
inline constexpr char k_text_list_interrupted[] = "本机课件校验操作中断。";
inline constexpr char k_text_prune_interrupted[] = "本机课件清理操作中断。";
inline constexpr char k_text_file_changed_before_prune[] =
    "缓存文件在清理前已发生变化，保留该副本。";
inline constexpr char k_text_prune_skipped[] = "课件缓存清理已跳过一个无法安全删除的文件：";
inline constexpr std::uint64_t k_partial_max_age = 604'800; // seconds

struct PartialDownload {
    Uuid publication_id;
    Uuid version_id;
    std::uint64_t size_bytes = 0;
    std::string extension;
};

struct CacheUsage {
    std::uint64_t used_bytes = 0;
    std::uint64_t partial_bytes = 0;
    std::vector<PartialDownload> parts;
    std::uint64_t quarantine_bytes = 0;
    std::vector<std::string> quarantine_paths;
};

struct PruneResult {
    std::uint64_t removed_entries = 0;
    std::uint64_t freed_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t removed_parts = 0;
};

struct PruneArguments {
    std::uint64_t max_bytes = 0;
    std::vector<Uuid> protected_versions;
    std::optional<std::vector<Uuid>> retained_versions;
    std::optional<std::vector<records::RetainedDownload>> retained_downloads;
};

// What the commands reach. `adopt` brings granted files into the index before listing and
// pruning; its outcome is never theirs.
struct CacheCommandContext {
    std::string root;
    IndexLock& index_lock;
    ActiveDownloads& downloads;
    const Clock& clock;
    std::function<void()> adopt;
};

CacheUsage compute_cache_usage(const std::vector<ScannedFile>& files);

enum class PruneDeletion { deleted, skipped };

// Deletes one file of the scan under the registry lock, after checking that it is still the
// file the scan saw (all five identity fields). A file of a registered download is skipped
// quietly; one that cannot be deleted safely is kept with one standard-error line. Fails only
// when the registry lock is poisoned.
[[nodiscard]] Result<PruneDeletion> delete_pruned_file(const CacheCommandContext& context,
                                                       const ScannedFile& file);

[[nodiscard]] Result<CacheUsage> run_courseware_usage(const CacheCommandContext& context);
[[nodiscard]] Result<std::vector<records::CacheEntry>>
run_courseware_list(const CacheCommandContext& context);
[[nodiscard]] Result<PruneResult> run_courseware_prune(const CacheCommandContext& context,
                                                       const PruneArguments& arguments);

std::string serialize_cache_usage(const CacheUsage& usage);
std::string serialize_cache_list(const std::vector<records::CacheEntry>& entries);
std::string serialize_prune_result(const PruneResult& result);

} // namespace orvane::courseware
