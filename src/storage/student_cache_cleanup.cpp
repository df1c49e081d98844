/*
 * Sweeps old commit temporary files out of a protected root: it lists the folder, keeps names of
 * the exact temporary shape, opens and identity-checks each one, and deletes it through that
 * descriptor. Any failure just skips the name, or ends the sweep if listing fails.
 */
#include "storage/student_cache_cleanup.h"

#include "storage/atomic_commit.h"
#include "storage/protected_path.h"

#include <algorithm>
#include <string>

namespace orvane::storage {

bool is_commit_temp_name(std::string_view name) {
    const std::string_view prefix = k_temp_file_prefix;
    const std::string_view suffix = k_temp_file_suffix;
    // The length check runs first, so a name must be prefix, exactly 32 characters, then suffix.
    if (name.size() != prefix.size() + 32 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(prefix.size(), 32);
    // Only lower-case hexadecimal passes; 'A' through 'F' are refused.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_stale_temp_files(const ProtectedRoot& root, std::int64_t now_unix) {
    auto names = scan_protected_dir(root);
    if (!names) {
        return;
    }
    // Example: now 100000 gives cutoff 13600, so a file written at second 13600 stays and one at
    // 13599 goes.
    const std::int64_t cutoff = now_unix - k_stale_temp_age_seconds;
    for (const std::string& name : *names) {
        if (!is_commit_temp_name(name)) {
            continue;
        }
        const std::string path = join_path(root.path(), name);
        // Only a plain single-link file is ours to delete.
        auto fd = open_protected_file(root, path, {});
        if (!fd) {
            continue;
        }
        auto identity = check_file_identity(fd->get());
        if (!identity ||
            static_cast<std::int64_t>(identity->last_write_time / 1'000'000'000u) >= cutoff) {
            continue;
        }
        (void)delete_protected_file(root, std::move(*fd), path);
    }
}

} // namespace orvane::storage
