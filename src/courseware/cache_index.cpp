#include "courseware/cache_index.h"

#include "courseware/cache_layout.h"
#include "storage/protected_path.h"
#include "storage/verification_state.h"
#include "support/os_error.h"
#include "support/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::courseware {
namespace {

using records::CacheEntry;
using records::CacheIndex;
using storage::ProtectedRoot;

constexpr std::uint8_t k_schema = 1;
// What a save writes at a time.
constexpr std::size_t k_index_slice_bytes = 65'536;

CacheIndex empty_index() {
    CacheIndex index;
    index.schema = k_schema;
    return index;
}

// Up to `limit` bytes from the start of the open file. The buffer starts at the file's size
// (plus one byte to meet its end), not at the bound, and grows only for a file that grows.
Result<std::string> read_bounded(int fd, std::size_t limit) {
    struct stat info {};
    std::size_t room = limit;
    if (::fstat(fd, &info) == 0 && info.st_size >= 0 &&
        static_cast<std::uint64_t>(info.st_size) < limit) {
        room = static_cast<std::size_t>(info.st_size) + 1;
    }
    std::string bytes(room, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == bytes.size()) {
            bytes.resize(std::min(limit, 2 * bytes.size()));
        }
        const ssize_t count =
            retry_eintr([&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
        if (count < 0) {
            return fail(with_os_error(k_text_index_read_failed, errno));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = retry_eintr(
            [&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
        if (count <= 0) {
            return fail(with_os_error(k_text_index_save_failed, count < 0 ? errno : EIO));
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// Opens one name of the root as a file that may be renamed or deleted by its handle.
Result<UniqueFd> open_for_move(const ProtectedRoot& root, const std::string& path) {
    return storage::open_protected_file(root, path,
                                        {storage::Access::read, storage::Creation::open_existing});
}

Result<void> delete_named(const ProtectedRoot& root, const std::string& path) {
    auto file = open_for_move(root, path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return storage::delete_protected_file(root, std::move(*file), path);
}

// One indexed file of a verifying load: where its entry says it lies.
struct IndexedFile {
    std::string folder; // the publication folder's name
    std::string name;   // the file's name in it
    const CacheEntry* entry = nullptr;
    bool keep = false;
};

// The verifying part of a load for one entry's file in its opened publication folder: true to
// keep the entry, false to drop it.
Result<bool> file_verifies(const ProtectedRoot& folder, const IndexedFile& file) {
    const std::string path = storage::join_path(folder.path(), file.name);
    const CacheEntry& entry = *file.entry;
    // An unchanged file verified before is answered by its identity alone, read by name: one
    // system call instead of an open, so listing a large cache costs little more than its
    // index. Anything else (a new, changed or never verified file) is opened and checked.
    const auto identity = storage::stat_protected_name(folder, file.name);
    if (identity &&
        storage::remembers_verified_file(path, *identity, entry.size_bytes, entry.sha256)) {
        return true;
    }
    if (!identity) {
        // Absent, or something the open below refuses with its own text.
        auto exists = storage::protected_entry_exists(folder, path);
        if (!exists) {
            return std::unexpected(exists.error());
        }
        if (!*exists) {
            return false;
        }
    }
    auto opened = storage::open_protected_file(folder, path, {});
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto outcome = storage::verify_cached_file(opened->get(), path, entry.size_bytes, entry.sha256,
                                               storage::Rehash::no);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return *outcome == storage::VerificationOutcome::Verified;
}

// Sets `keep` of every file whose publication folder and file exist and whose file has its
// entry's size and digest. The files are taken folder by folder, so each publication folder is
// opened once and only one is open at a time, however many the cache holds.
Result<void> verify_indexed_files(const ProtectedRoot& root, std::vector<IndexedFile>& files) {
    auto root_names = storage::scan_protected_dir(root);
    if (!root_names) {
        return std::unexpected(root_names.error());
    }
    const std::set<std::string> folders(root_names->begin(), root_names->end());
    std::ranges::stable_sort(files, {}, &IndexedFile::folder);
    for (auto group = files.begin(); group != files.end();) {
        const auto group_end = std::find_if(group, files.end(), [&](const IndexedFile& file) {
            return file.folder != group->folder;
        });
        if (folders.contains(group->folder)) {
            auto folder = storage::open_protected_leaf(root, group->folder);
            if (!folder) {
                return std::unexpected(folder.error());
            }
            for (auto file = group; file != group_end; ++file) {
                auto keep = file_verifies(*folder, *file);
                if (!keep) {
                    return std::unexpected(keep.error());
                }
                file->keep = *keep;
            }
        }
        group = group_end;
    }
    return {};
}

// Whether the file's last change is far enough behind the file system's clock (the real
// time, not the injected one) that a further change would show in its change time.
bool settled(const storage::FileIdentity& identity) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return now_ns - identity.change_time >= std::chrono::nanoseconds(k_index_settle_time).count();
}

// The index file of the root: the remembered read when "index.json" is the file it was,
// else a read of "index.json", or of the backup when that is missing or unreadable; nothing
// when neither gives an index.
Result<std::shared_ptr<const CacheIndex>> find_index(const ProtectedRoot& root,
                                                     RememberedIndex* remembered) {
    for (const char* name : {k_index_name, k_index_backup_name}) {
        const std::string path = storage::join_path(root.path(), name);
        const bool primary = name == k_index_name;
        if (primary && remembered != nullptr && remembered->index && remembered->path == path) {
            const auto identity = storage::stat_protected_name(root, name);
            if (identity && *identity == remembered->identity) {
                return remembered->index;
            }
        }
        auto exists = storage::protected_entry_exists(root, path);
        if (!exists) {
            return std::unexpected(exists.error());
        }
        if (!*exists) {
            continue;
        }
        auto read = read_courseware_index_file(root, path);
        if (!read) {
            return std::unexpected(read.error());
        }
        if (!read->valid) {
            continue;
        }
        auto index = std::make_shared<const CacheIndex>(std::move(read->index));
        if (primary && remembered != nullptr && settled(read->identity)) {
            *remembered = {path, read->identity, index};
        }
        return index;
    }
    return std::shared_ptr<const CacheIndex>();
}

// The load; with `only`, the loaded index holds (and a verifying load checks) only the entries
// under those keys.
Result<CacheIndex> load_index(std::string_view root_path, VerifyFiles verify,
                              const std::set<std::string>* only, RememberedIndex* remembered) {
    auto root = storage::open_protected_root(root_path, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto found = find_index(*root, remembered);
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return empty_index();
    }

    CacheIndex loaded = empty_index();
    std::vector<IndexedFile> files;
    for (const auto& [key, entry] : (*found)->entries) {
        if (only != nullptr && !only->contains(key)) {
            continue;
        }
        if (key != entry.version_id.to_string()) {
            continue;
        }
        auto expected = expected_entry_path(root_path, entry);
        if (!expected) {
            continue;
        }
        const auto placed = loaded.entries.emplace_hint(loaded.entries.end(), key, entry);
        if (verify == VerifyFiles::yes) {
            files.push_back({placed->second.publication_id.to_string(),
                             expected->substr(expected->rfind('/') + 1), &placed->second});
        }
    }
    if (verify == VerifyFiles::yes) {
        if (auto verified = verify_indexed_files(*root, files); !verified) {
            return std::unexpected(verified.error());
        }
        for (const IndexedFile& file : files) {
            if (!file.keep) {
                loaded.entries.erase(file.entry->version_id.to_string());
            }
        }
    }
    return loaded;
}

} // namespace

IndexLock& courseware_index_lock() {
    static IndexLock lock;
    return lock;
}

Result<UniqueFd> IndexLock::hold_across_processes(std::string_view root) {
    const std::string path(root);
    UniqueFd folder(
        retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder) {
        if (errno == ENOENT) {
            return UniqueFd();
        }
        return fail(k_text_index_lock_poisoned);
    }
    // A second copy of the program (one whose start could not be handed over) must not
    // load, change and save the index between our load and our save. The lock is on the
    // folder itself: a cache that is only looked at gains no file.
    if (retry_eintr([&] { return ::flock(folder.get(), LOCK_EX); }) != 0) {
        return fail(k_text_index_lock_poisoned);
    }
    return folder;
}

Result<IndexFileRead> read_courseware_index_file(const ProtectedRoot& root, std::string_view path) {
    auto file = storage::open_protected_file(root, path, {});
    if (!file) {
        return std::unexpected(file.error());
    }
    auto identity = storage::check_file_identity(file->get());
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto bytes = read_bounded(file->get(), records::k_cache_index_limit + 1);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    file->reset();
    if (bytes->size() > records::k_cache_index_limit) {
        return IndexFileRead{.identity = *identity};
    }
    auto index = records::parse_cache_index(as_bytes(*bytes));
    if (!index || index->schema != k_schema) {
        return IndexFileRead{.identity = *identity};
    }
    return IndexFileRead{true, std::move(*index), *identity};
}

Result<CacheIndex> load_courseware_index(std::string_view root_path, VerifyFiles verify) {
    return load_index(root_path, verify, nullptr, nullptr);
}

Result<CacheIndex> load_courseware_index(IndexLock& lock, std::string_view root_path,
                                         VerifyFiles verify) {
    return load_index(root_path, verify, nullptr, &lock.last_read());
}

Result<CacheIndex> load_courseware_entries(IndexLock& lock, std::string_view root_path,
                                           const std::set<std::string>& wanted,
                                           VerifyFiles verify) {
    return load_index(root_path, verify, &wanted, &lock.last_read());
}

Result<void> save_courseware_index(std::string_view root_path, const CacheIndex& index) {
    auto root = storage::open_protected_root(root_path, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    const std::string index_path = storage::join_path(root->path(), k_index_name);
    const std::string temp_path = storage::join_path(root->path(), k_index_temp_name);
    const std::string backup_path = storage::join_path(root->path(), k_index_backup_name);

    // The new text is whole and on disk before any name changes.
    auto temp = storage::open_protected_file(*root, temp_path,
                                             {storage::Access::write, storage::Creation::create});
    if (!temp) {
        return std::unexpected(temp.error());
    }
    if (retry_eintr([&] { return ::ftruncate(temp->get(), 0); }) != 0) {
        return fail(os_error_text(errno));
    }
    // Written in slices as it is made: a large index is never held whole a second time.
    Result<void> written;
    try {
        const bool whole = records::write_cache_index_in_slices(
            index, k_index_slice_bytes, [&](std::string_view slice) {
                written = write_all(temp->get(), slice);
                return written.has_value();
            });
        if (!whole && written) {
            return fail(k_text_index_unwritable);
        }
    } catch (const std::exception&) {
        return fail(k_text_index_unwritable);
    }
    if (!written) {
        return written;
    }
    if (retry_eintr([&] { return ::fsync(temp->get()); }) != 0) {
        return fail(with_os_error(k_text_index_save_failed, errno));
    }

    auto index_exists = storage::protected_entry_exists(*root, index_path);
    if (!index_exists) {
        return std::unexpected(index_exists.error());
    }
    if (*index_exists) {
        auto backup_exists = storage::protected_entry_exists(*root, backup_path);
        if (!backup_exists) {
            return std::unexpected(backup_exists.error());
        }
        bool index_bad = false;
        if (*backup_exists) {
            auto current = read_courseware_index_file(*root, index_path);
            if (!current) {
                return std::unexpected(current.error());
            }
            index_bad = !current->valid;
        }
        auto current = open_for_move(*root, index_path);
        if (!current) {
            return std::unexpected(current.error());
        }
        if (index_bad) {
            // The backup is the last good copy; the unreadable index makes way for the new.
            if (auto deleted =
                    storage::delete_protected_file(*root, std::move(*current), index_path);
                !deleted) {
                return deleted;
            }
        } else {
            if (*backup_exists) {
                if (auto deleted = delete_named(*root, backup_path); !deleted) {
                    return deleted;
                }
            }
            if (auto moved = storage::rename_in_protected_root(*root, current->get(), index_path,
                                                               backup_path, storage::Replace::no);
                !moved) {
                return moved;
            }
        }
    }

    auto placed = storage::rename_in_protected_root(*root, temp->get(), temp_path, index_path,
                                                    storage::Replace::no);
    if (!placed) {
        if (auto backup = open_for_move(*root, backup_path)) {
            (void)storage::rename_in_protected_root(*root, backup->get(), backup_path, index_path,
                                                    storage::Replace::no);
        }
        return fail(std::string(k_text_index_update_failed) + placed.error().text);
    }
    // The new index is in force now: a backup that cannot be removed is only reported (a
    // failure here would make a finished download reject), and the next save removes it.
    auto backup_exists = storage::protected_entry_exists(*root, backup_path);
    if (!backup_exists) {
        std::fprintf(stderr, "%s%s\n", k_text_backup_left, backup_exists.error().text.c_str());
        return {};
    }
    if (*backup_exists) {
        if (auto deleted = delete_named(*root, backup_path); !deleted) {
            std::fprintf(stderr, "%s%s\n", k_text_backup_left, deleted.error().text.c_str());
        }
    }
    return {};
}

Result<std::string> locate_entry_file(std::string_view root, const CacheEntry& entry) {
    auto expected = expected_entry_path(root, entry);
    if (!expected) {
        return expected;
    }
    const auto folder_path = parent_folder(*expected);
    if (!folder_path) {
        return fail(storage::k_text_identity_path_invalid);
    }
    auto folder = storage::open_protected_root(*folder_path, storage::Creation::open_existing);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto file = storage::open_protected_file(*folder, *expected, {});
    if (!file) {
        return std::unexpected(file.error());
    }
    return expected;
}

Result<void> run_courseware_index_insert(IndexLock& lock, std::string_view root,
                                         const CacheEntry& entry) {
    auto guard = lock.mutex().lock();
    if (guard.poisoned()) {
        return fail(k_text_index_lock_poisoned);
    }
    auto across_processes = IndexLock::hold_across_processes(root);
    if (!across_processes) {
        return std::unexpected(across_processes.error());
    }
    auto index = load_courseware_index(lock, root, VerifyFiles::no);
    if (!index) {
        return std::unexpected(index.error());
    }
    index->entries.insert_or_assign(entry.version_id.to_string(), entry);
    return save_courseware_index(root, *index);
}

} // namespace orvane::courseware
