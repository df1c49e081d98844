// Temporary files that a process ended mid-commit left behind in the store's folder would
// otherwise pile up for good: they are removed once they are a day old. Recovery copies and
// every other file are never touched.
#pragma once

#include "storage/protected_root.h"

#include <cstdint>
#include <string_view>

namespace orvane::storage {

inline constexpr std::int64_t k_stale_temp_age_seconds = 24 * 60 * 60;

// True for "student-cache-" + 32 lower-case hexadecimal digits + ".tmp", the names commits use.
bool is_commit_temp_name(std::string_view name);

// Deletes the root's commit temporary files last written more than a day before `now_unix`.
// Best effort: a file that cannot be checked or deleted stays. Run under the store lock, so
// no commit of the store is under way.
void remove_stale_temp_files(const ProtectedRoot& root, std::int64_t now_unix);

} // namespace orvane::storage
