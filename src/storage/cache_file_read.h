// Reading the files of the protected store inside a protected root: whether a name is listed,
// and a bounded read that never holds more than its limit + 1 bytes. Failures are the store's
// codes, never the protected root's texts.
#pragma once

#include "storage/protected_root.h"
#include "support/big_buffer.h"
#include "support/bytes.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::storage {

// The largest sealed file the store reads: the largest blob that is ever decrypted, plus the
// 11-byte header.
inline constexpr std::uint64_t k_max_sealed_file_size = 33'554'432 + 65'536 + 11;

// True when the root lists exactly `name`; "CACHE_READ_FAILED" when it cannot be listed.
[[nodiscard]] Result<bool> student_cache_file_exists(const ProtectedRoot& root,
                                                     std::string_view name);

// Every byte of the open file `fd`, from its start; "CACHE_FILE_TOO_LARGE" when it holds more
// than `limit` bytes (by its size, or by what was read when it grew meanwhile).
[[nodiscard]] Result<BigBytes> read_cache_file_limited(int fd, std::uint64_t limit);

// Reads the open file `fd` from its start the way `read_cache_file_limited` does with the
// limit `expected.size()`, with the same codes, but compares as it goes instead of keeping the
// bytes: true when the file holds exactly `expected`.
[[nodiscard]] Result<bool> cache_file_equals(int fd, ByteView expected);

// The bytes of the file `name` in the root, nothing when there is no such entry.
[[nodiscard]] Result<std::optional<BigBytes>> read_student_cache_file(const ProtectedRoot& root,
                                                                      std::string_view name);

} // namespace orvane::storage
