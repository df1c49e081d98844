// The three operations behind the web interface's commands `read_student_cache`,
// `write_student_cache` and `rebuild_student_cache`. Each takes the one process-wide store
// lock, opens the application-data folder as a fresh protected root, runs its operation and
// closes the root; every answer is the result or exactly one "CACHE_" code. They block: the
// command layer runs them on the runtime's blocking workers.
#pragma once

#include "platform/user_protect.h"
#include "storage/protected_root.h"
#include "support/clock.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::storage {

// The lock that makes the store's operations one at a time across the process. A holder that
// ends by an exception marks it for good: every later operation answers "CACHE_BUSY".
PoisonableMutex& student_cache_lock();

// What the operations need from outside: the application-data folder (nothing when it cannot
// be named), the user's encryption, the lock and the clock.
struct StudentCacheContext {
    std::optional<std::filesystem::path> app_data_dir;
    platform::UserProtect protect;
    PoisonableMutex* lock = &student_cache_lock();
    const Clock* clock = &system_clock();

    // The current user's folder and key, the process's lock and clock.
    static StudentCacheContext current_user();
};

// The application-data folder as a protected root, created when missing.
[[nodiscard]] Result<ProtectedRoot> open_student_cache_root(const StudentCacheContext& context);

// The blocking parts, under the lock. An exception escapes them (after marking the lock).
[[nodiscard]] Result<std::optional<std::string>>
run_student_cache_read(const StudentCacheContext& context);
[[nodiscard]] Result<void> run_student_cache_write(const StudentCacheContext& context,
                                                   std::string_view data);
[[nodiscard]] Result<void> run_student_cache_rebuild(const StudentCacheContext& context);

// The command bodies: the document text or nothing for an empty store; null-answering writes
// and rebuilds. A body that ends abnormally answers "CACHE_BUSY"; a rebuild without
// confirmation answers "CACHE_RECOVERY_CONFIRM_REQUIRED" before touching anything.
[[nodiscard]] Result<std::optional<std::string>>
read_student_cache(const StudentCacheContext& context);
[[nodiscard]] Result<void> write_student_cache(const StudentCacheContext& context,
                                               std::string_view data);
[[nodiscard]] Result<void> rebuild_student_cache(const StudentCacheContext& context,
                                                 bool confirmed);

} // namespace orvane::storage
