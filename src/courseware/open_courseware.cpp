/*
 * Opens a cached courseware file that the cache index records. open_courseware screens the path
 * text and finds the cache root, then runs the lookup inside run_blocking_step. The lookup takes
 * the in-process index mutex, then the cross-process hold, and loads the index without checking
 * files. It finds the entry whose local path matches, locates its file, opens it through a
 * protected root on its parent folder and re-hashes it in full. Both locks live only inside the
 * lookup, so they are released before the shell starts the program.
 */
#include "courseware/open_courseware.h"

#include "courseware/blocking_step.h"
#include "courseware/cache_layout.h"
#include "storage/verification_state.h"

namespace orvane::courseware {

Result<std::string> run_courseware_open_lookup(IndexLock& lock, std::string_view root,
                                               std::string_view path) {
    // A poisoned mutex is refused rather than trusted.
    auto guard = lock.mutex().lock();
    if (guard.poisoned()) {
        return fail(k_text_index_lock_poisoned);
    }
    // Taken after the in-process mutex; both are held until the lookup returns.
    auto across_processes = IndexLock::hold_across_processes(root);
    if (!across_processes) {
        return std::unexpected(across_processes.error());
    }
    // Files are not verified here, because only the one entry found is hashed below.
    auto index = load_courseware_index(root, VerifyFiles::no);
    if (!index) {
        return std::unexpected(index.error());
    }
    const records::CacheEntry* entry = nullptr;
    // The first entry whose local path matches by same_cache_path wins.
    for (const auto& [key, candidate] : index->entries) {
        if (same_cache_path(candidate.local_path, path)) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        return fail(k_text_open_not_indexed);
    }
    auto located = locate_entry_file(root, *entry);
    if (!located) {
        return located;
    }
    const auto folder_path = parent_folder(*located);
    if (!folder_path) {
        return fail(storage::k_text_entry_path_invalid);
    }
    auto folder = storage::open_protected_root(*folder_path, storage::Creation::open_existing);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto file = storage::open_protected_file(*folder, *located, {});
    if (!file) {
        return std::unexpected(file.error());
    }
    // A full re-hash on every open; any verification failure is turned into its message.
    auto verified = verification_failure_message(storage::verify_cached_file(
        file->get(), *located, entry->size_bytes, entry->sha256, storage::Rehash::yes));
    if (!verified) {
        return std::unexpected(verified.error());
    }
    return located;
}

Result<void> open_courseware(platform::Shell& shell, IndexLock& lock, std::string_view path) {
    // Only an absolute path with a courseware type is looked up; the file system is not asked.
    if (path.empty() || path.front() != '/' || !classify_courseware_file(path)) {
        return fail(k_text_open_path_refused);
    }
    auto root = courseware_cache_root(shell);
    if (!root) {
        return std::unexpected(root.error());
    }
    // The lookup's own failures pass through. k_text_open_interrupted is what run_blocking_step is
    // given for an interrupted step.
    auto located = run_blocking_step(k_text_open_interrupted,
                                     [&] { return run_courseware_open_lookup(lock, *root, path); });
    if (!located) {
        return std::unexpected(located.error());
    }
    // The index lock is released by now: the office program may take its time to start.
    if (auto opened = shell.open_with_default_app(*located); !opened) {
        return fail(k_text_no_office_program);
    }
    return {};
}

} // namespace orvane::courseware
