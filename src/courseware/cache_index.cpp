#include "courseware/cache_index.h"

#include "courseware/cache_layout.h"
#include "storage/protected_path.h"
#include "storage/verification_state.h"
#include "support/os_error.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using records::CacheEntry;
using records::CacheIndex;
using storage::ProtectedRoot;

constexpr std::uint8_t k_schema = 1;

CacheIndex empty_index() {
    CacheIndex index;
    index.schema = k_schema;
    return index;
}

// Up to `limit` bytes from the start of the open file.
Result<std::string> read_bounded(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count =
            retry_eintr([&] { return ::read(fd, bytes.data() + filled, limit - filled); });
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

// One publication folder as the verifying load needs it: opened once, listed once.
struct ListedFolder {
    ProtectedRoot root;
    std::set<std::string> names;
};

// The verifying part of a load for one entry: true to keep it, false to drop it.
Result<bool> entry_file_verifies(const ProtectedRoot& root, const std::set<std::string>& root_names,
                                 std::map<std::string, ListedFolder>& folders,
                                 const CacheEntry& entry) {
    auto expected = expected_entry_path(root.path(), entry);
    if (!expected) {
        return std::unexpected(expected.error());
    }
    const storage::PathParts parts = storage::split_path(*expected);
    if (parts.names.size() < 2) {
        return fail(storage::k_text_identity_path_invalid);
    }
    const std::string& folder_name = parts.names[parts.names.size() - 2];
    const std::string& file_name = parts.names.back();
    if (!root_names.contains(folder_name)) {
        return false;
    }
    auto listed = folders.find(folder_name);
    if (listed == folders.end()) {
        auto folder = storage::open_protected_subdir(root, folder_name);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        auto names = storage::scan_protected_dir(*folder);
        if (!names) {
            return std::unexpected(names.error());
        }
        listed = folders
                     .emplace(folder_name,
                              ListedFolder{std::move(*folder), {names->begin(), names->end()}})
                     .first;
    }
    if (!listed->second.names.contains(file_name)) {
        return false;
    }
    const std::string file_path = storage::join_path(listed->second.root.path(), file_name);
    // An unchanged file verified before is answered by its identity alone, read by name: one
    // system call instead of an open, so listing a large cache costs little more than its
    // index. Anything else (a new, changed or never verified file) is opened and checked.
    if (const auto identity = storage::stat_protected_name(listed->second.root, file_name);
        identity &&
        storage::remembers_verified_file(file_path, *identity, entry.size_bytes, entry.sha256)) {
        return true;
    }
    auto file = storage::open_protected_file(listed->second.root, file_path, {});
    if (!file) {
        return std::unexpected(file.error());
    }
    auto outcome = storage::verify_cached_file(file->get(), file_path, entry.size_bytes,
                                               entry.sha256, storage::Rehash::no);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return *outcome == storage::VerificationOutcome::Verified;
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
    auto bytes = read_bounded(file->get(), records::k_cache_index_limit + 1);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    file->reset();
    if (bytes->size() > records::k_cache_index_limit) {
        return IndexFileRead{};
    }
    auto index = records::parse_cache_index(as_bytes(*bytes));
    if (!index || index->schema != k_schema) {
        return IndexFileRead{};
    }
    return IndexFileRead{true, std::move(*index)};
}

Result<CacheIndex> load_courseware_index(std::string_view root_path, VerifyFiles verify) {
    auto root = storage::open_protected_root(root_path, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    std::optional<CacheIndex> found;
    for (const char* name : {k_index_name, k_index_backup_name}) {
        const std::string path = storage::join_path(root->path(), name);
        auto exists = storage::protected_entry_exists(*root, path);
        if (!exists) {
            return std::unexpected(exists.error());
        }
        if (!*exists) {
            continue;
        }
        auto read = read_courseware_index_file(*root, path);
        if (!read) {
            return std::unexpected(read.error());
        }
        if (read->valid) {
            found = std::move(read->index);
            break;
        }
    }
    if (!found) {
        return empty_index();
    }

    std::set<std::string> root_names;
    if (verify == VerifyFiles::yes) {
        auto names = storage::scan_protected_dir(*root);
        if (!names) {
            return std::unexpected(names.error());
        }
        root_names.insert(names->begin(), names->end());
    }
    std::map<std::string, ListedFolder> folders;
    CacheIndex loaded = empty_index();
    for (auto& [key, entry] : found->entries) {
        if (key != entry.version_id.to_string()) {
            continue;
        }
        if (!expected_entry_path(root_path, entry)) {
            continue;
        }
        if (verify == VerifyFiles::yes) {
            auto keep = entry_file_verifies(*root, root_names, folders, entry);
            if (!keep) {
                return std::unexpected(keep.error());
            }
            if (!*keep) {
                continue;
            }
        }
        loaded.entries.emplace(key, std::move(entry));
    }
    return loaded;
}

Result<void> save_courseware_index(std::string_view root_path, const CacheIndex& index) {
    auto root = storage::open_protected_root(root_path, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    std::string text;
    try {
        text = records::write_cache_index(index);
    } catch (const std::exception&) {
        return fail(k_text_index_unwritable);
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
    if (auto written = write_all(temp->get(), text); !written) {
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
    auto index = load_courseware_index(root, VerifyFiles::no);
    if (!index) {
        return std::unexpected(index.error());
    }
    index->entries.insert_or_assign(entry.version_id.to_string(), entry);
    return save_courseware_index(root, *index);
}

} // namespace orvane::courseware
