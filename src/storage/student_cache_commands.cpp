#include "storage/student_cache_commands.h"

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/protected_path.h"
#include "storage/student_cache_cleanup.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_journal.h"
#include "storage/student_cache_rebuild.h"
#include "storage/student_cache_write.h"

#include <cstdio>
#include <exception>

namespace orvane::storage {
namespace {

// Takes the lock, opens the root, runs `operation` on it and closes the root, in that order.
template <class Operation>
auto run_locked(const StudentCacheContext& context, Operation operation)
    -> decltype(operation(std::declval<const ProtectedRoot&>())) {
    auto guard = context.lock->lock();
    if (guard.poisoned()) {
        return fail(k_cache_busy);
    }
    auto root = open_student_cache_root(context);
    if (!root) {
        return std::unexpected(root.error());
    }
    // The mutex orders this process's operations; another process of the same user (a second
    // copy whose start could not be handed over) waits on the lock file instead, so two
    // writers never interleave their journal and primary commits.
    auto across_processes = platform::take_file_lock(root->folder_fd(), k_lock_file_name);
    if (!across_processes) {
        return fail(k_cache_busy);
    }
    remove_stale_temp_files(*root, context.clock->unix_seconds());
    auto result = operation(*root);
    root->close();
    return result;
}

// A command body that ends abnormally answers "CACHE_BUSY"; the lock has marked itself.
template <class Body>
auto answer_busy_on_exception(Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "student cache operation ended by an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "student cache operation ended by an exception\n");
    }
    return fail(k_cache_busy);
}

} // namespace

PoisonableMutex& student_cache_lock() {
    static PoisonableMutex lock;
    return lock;
}

StudentCacheContext StudentCacheContext::current_user() {
    StudentCacheContext context{.app_data_dir = std::nullopt, .protect = platform::UserProtect({})};
    if (auto folder = platform::app_data_dir()) {
        context.app_data_dir = std::move(*folder);
    }
    if (auto protect = platform::UserProtect::current_user()) {
        context.protect = std::move(*protect);
    }
    return context;
}

Result<ProtectedRoot> open_student_cache_root(const StudentCacheContext& context) {
    if (!context.app_data_dir || context.app_data_dir->empty()) {
        return fail(k_cache_path_unavailable);
    }
    // The store's files lie directly in the application-data folder.
    const std::filesystem::path folder =
        (*context.app_data_dir / "student-cache.dpapi").parent_path();
    auto root = open_protected_root(folder.string(), Creation::create);
    if (!root) {
        return fail(k_cache_path_unavailable);
    }
    return root;
}

namespace {

// Whether the primary or the journal is a file sealed with a key that is lost or refused.
bool store_sealed_with_lost_key(const ProtectedRoot& root, const platform::UserProtect& protect) {
    return protect.sealed_with_lost_key(join_path(root.path(), k_primary_file_name)) ||
           protect.sealed_with_lost_key(join_path(root.path(), k_journal_file_name));
}

} // namespace

// A failure to open or seal the store's files says why when the key is to blame, so that the
// failure screen can offer the way out: a lost key or a refused one is no damaged file and no
// other user's store.
template <class T>
Result<T> with_key_reason(Result<T> result, const ProtectedRoot& root,
                          const platform::UserProtect& protect) {
    if (result) {
        return result;
    }
    const std::string& code = result.error().text;
    const bool unopened = code == k_cache_decrypt_failed || code == k_cache_journal_invalid;
    if (!unopened && code != k_cache_encrypt_failed) {
        return result;
    }
    switch (protect.key_state()) {
    case platform::KeyState::unsafe:
        return fail(k_cache_key_unsafe);
    case platform::KeyState::lost:
        return unopened && store_sealed_with_lost_key(root, protect) ? fail(k_cache_key_lost)
                                                                     : result;
    case platform::KeyState::usable:
        break;
    }
    return result;
}

Result<std::optional<std::string>> run_student_cache_read(const StudentCacheContext& context) {
    return run_locked(context, [&](const ProtectedRoot& root) {
        return with_key_reason(load_student_cache(root, context.protect), root, context.protect);
    });
}

Result<void> run_student_cache_write(const StudentCacheContext& context, std::string_view data) {
    return run_locked(context, [&](const ProtectedRoot& root) {
        return with_key_reason(store_student_cache(root, context.protect, data), root,
                               context.protect);
    });
}

Result<void> run_student_cache_rebuild(const StudentCacheContext& context) {
    return run_locked(context, [&](const ProtectedRoot& root) -> Result<void> {
        // Confirmed by the user: a refused key is set aside and a new one made, which leaves
        // what the old one sealed lost, so the rebuild below may set it aside too.
        if (context.protect.key_state() == platform::KeyState::unsafe) {
            if (auto aside = context.protect.set_aside_unsafe_key(); !aside) {
                return fail(k_cache_key_unsafe);
            }
            // With no store yet, the refused key was all that stood in the way: the store
            // starts empty under the new key.
            auto primary = student_cache_file_exists(root, k_primary_file_name);
            auto journal = student_cache_file_exists(root, k_journal_file_name);
            if (primary && journal && !*primary && !*journal) {
                return write_student_cache_document(root, context.protect, k_empty_student_cache,
                                                    std::nullopt);
            }
        }
        return rebuild_student_cache_impl(root, context.protect);
    });
}

Result<std::optional<std::string>> read_student_cache(const StudentCacheContext& context) {
    return answer_busy_on_exception([&] { return run_student_cache_read(context); });
}

Result<void> write_student_cache(const StudentCacheContext& context, std::string_view data) {
    return answer_busy_on_exception([&] { return run_student_cache_write(context, data); });
}

Result<void> rebuild_student_cache(const StudentCacheContext& context, bool confirmed) {
    if (!confirmed) {
        return fail(k_cache_recovery_confirm_required);
    }
    return answer_busy_on_exception([&] { return run_student_cache_rebuild(context); });
}

} // namespace orvane::storage
