// The courseware cache index ("index.json" in the cache root): its bounded read, the load that
// falls back to the previous copy and drops entries that do not fit the cache, and the save
// that keeps a readable index on disk at every moment. Also the one lock that serialises every
// load followed by a search, a change or a save.
//
// A load never writes. After a failed save the files are as each step below says; at rest
// after a successful save only "index.json" remains.
#pragma once

#include "records/cache_index.h"
#include "storage/protected_root.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"
#include "support/unique_fd.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace orvane::courseware {

inline constexpr char k_text_index_read_failed[] = "无法读取本机课件索引";
inline constexpr char k_text_index_unwritable[] = "无法生成本机课件索引。";
inline constexpr char k_text_index_save_failed[] = "无法保存本机课件索引";
inline constexpr char k_text_index_update_failed[] = "无法更新本机课件索引：";
// Written to standard error when the stale copy cannot be removed after a save.
inline constexpr char k_text_backup_left[] = "本机课件索引的旧副本未能删除：";

// How long an index file must have stood unchanged to be remembered: a change within one tick
// of the file system's clock can leave its times as they were.
inline constexpr std::chrono::milliseconds k_index_settle_time{50};

// An index file as a holder of the lock last read it: its path, its identity when it was read
// and what it held.
struct RememberedIndex {
    std::string path;
    storage::FileIdentity identity;
    std::shared_ptr<const records::CacheIndex> index;
};

// The index lock. The process has one (courseware_index_lock()); tests build their own.
class IndexLock {
public:
    IndexLock() = default;
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

    PoisonableMutex& mutex() { return m_mutex; }

    // Taken after the mutex: waits until no other process of the user holds the index of the
    // cache at `root` (a lock on that folder), for as long as the answered descriptor stays
    // open. A root that does not exist yet has no index to guard: an empty descriptor.
    [[nodiscard]] static Result<UniqueFd> hold_across_processes(std::string_view root);

    // The index file last read under the lock; only a holder of the mutex touches it.
    RememberedIndex& last_read() { return m_last_read; }

private:
    PoisonableMutex m_mutex;
    RememberedIndex m_last_read;
};

IndexLock& courseware_index_lock();

// One read of an index file: a valid index, or a file that counts as unreadable (too long, no
// JSON, not an index, schema other than 1).
struct IndexFileRead {
    bool valid = false;
    records::CacheIndex index;
    storage::FileIdentity identity; // the file's, before it was read
};

[[nodiscard]] Result<IndexFileRead> read_courseware_index_file(const storage::ProtectedRoot& root,
                                                               std::string_view path);

enum class VerifyFiles { no, yes };

// The index of the cache at `root`, its entries checked as the cache requires (and with
// VerifyFiles::yes also against the files on disk); an empty index when no readable file
// exists. The caller holds the index lock.
[[nodiscard]] Result<records::CacheIndex> load_courseware_index(std::string_view root,
                                                                VerifyFiles verify);

// The same load by a holder of `lock`: an "index.json" whose identity is the one it had when
// last read under the lock is taken from that read instead of being read and parsed again.
[[nodiscard]] Result<records::CacheIndex>
load_courseware_index(IndexLock& lock, std::string_view root, VerifyFiles verify);

// The same load holding only the entries under the keys in `wanted`; only their files are
// checked.
[[nodiscard]] Result<records::CacheIndex>
load_courseware_entries(IndexLock& lock, std::string_view root, const std::set<std::string>& wanted,
                        VerifyFiles verify);

// Writes `index` as the cache's index. The caller holds the index lock.
[[nodiscard]] Result<void> save_courseware_index(std::string_view root,
                                                 const records::CacheIndex& index);

// The entry's expected path, once its file opens inside its publication folder.
[[nodiscard]] Result<std::string> locate_entry_file(std::string_view root,
                                                    const records::CacheEntry& entry);

// Loads the index, sets `entry` under its versionId and saves, under the lock.
[[nodiscard]] Result<void> run_courseware_index_insert(IndexLock& lock, std::string_view root,
                                                       const records::CacheEntry& entry);

} // namespace orvane::courseware
