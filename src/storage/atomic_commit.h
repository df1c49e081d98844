// Crash-safe replacement of a small file inside a protected root: a new temporary file next to
// the target, forced to disk, read back and compared, then renamed over the target in one
// step. A reader sees the old file or the new one, never a mixture. Failures are the store's
// codes. No lock is taken here: callers serialise the commits of one root.
#pragma once

#include "storage/protected_root.h"
#include "support/bytes.h"
#include "support/result.h"

#include <string>
#include <string_view>

namespace orvane::storage {

// The prefix and suffix of every commit's temporary file, whatever file is committed.
inline constexpr char k_temp_file_prefix[] = "student-cache-";
inline constexpr char k_temp_file_suffix[] = ".tmp";

// "student-cache-" + 32 lower-case hexadecimal digits of a fresh version-4 UUID + ".tmp".
std::string new_temp_cache_name();

// Writes `bytes` as the new file `name` of the root, flushed to disk and read back. The name
// must not exist: an existing entry is refused and left untouched. The caller owns the
// returned descriptor; on failure the new file is gone.
[[nodiscard]] Result<UniqueFd> write_temp_cache_file(const ProtectedRoot& root,
                                                     std::string_view name, ByteView bytes);

// Replaces (or creates) the file `target_name` of the root with exactly `bytes`. On failure
// the target is as it was and no temporary file of this commit is left, except when the
// flush after the rename fails: then the target already holds the new bytes.
[[nodiscard]] Result<void> commit_cache_file(const ProtectedRoot& root,
                                             std::string_view target_name, ByteView bytes);

} // namespace orvane::storage
