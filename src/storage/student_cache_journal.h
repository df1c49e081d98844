// Reading the protected store through its journal. Every write commits the journal first and
// the primary second; each written document carries a commit record naming the digest of the
// primary it replaced, so a load can tell a write that was cut short (and finish it) from a
// journal that disagrees with the primary in a way no interrupted write explains (and refuse).
#pragma once

#include "platform/user_protect.h"
#include "storage/protected_root.h"
#include "storage/student_cache_files.h"
#include "support/bytes.h"
#include "support/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::storage {

inline constexpr char k_commit_record_member[] = "_cacheCommit";

// The current document without its commit record; nothing when the store has neither file.
// May commit the journal as the primary, and keep a recovery copy of a damaged primary first.
[[nodiscard]] Result<std::optional<std::string>>
load_student_cache(const ProtectedRoot& root, const platform::UserProtect& protect);

// What a load found, for a write that follows it under the same lock and would otherwise read
// and decrypt the same files again.
struct LoadedStudentCache {
    // The current document (its value without the commit record, and the text it was read
    // from); nothing when the store has neither file.
    std::optional<OpenedDocument> document;
    bool had_commit_record = false;
    bool journal_exists = false;
    // The primary's bytes as they are after the load (the journal's, when the load committed it).
    std::optional<BigBytes> primary;
};

// `load_student_cache`, with the same effects and codes, keeping what it read.
[[nodiscard]] Result<LoadedStudentCache>
load_student_cache_state(const ProtectedRoot& root, const platform::UserProtect& protect);

// The text without "_cacheCommit", written compactly with sorted keys; a text without the
// member comes back unchanged, byte for byte.
[[nodiscard]] Result<std::string> strip_commit_record(std::string_view text);

// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits.
std::string file_sha256_hex(ByteView bytes);

} // namespace orvane::storage
