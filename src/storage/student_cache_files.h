// The byte formats of the web interface's protected store (the student cache): the sealed
// envelope of its primary and journal files, the recovery copy that keeps the bytes of an
// unreadable file before it is replaced, and the check every document passes before it is
// encrypted and after it is decrypted. Every failure is one "CACHE_" code.
#pragma once

#include "platform/user_protect.h"
#include "storage/protected_root.h"
#include "support/big_buffer.h"
#include "support/bytes.h"
#include "support/result.h"

#include "json/value.h"
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::storage {

inline constexpr char k_primary_file_name[] = "student-cache.dpapi";
inline constexpr char k_journal_file_name[] = "student-cache.latest.dpapi";
// Held locked by the one process operating on the store; its content is never read.
inline constexpr char k_lock_file_name[] = "student-cache.lock";
inline constexpr char k_recovery_file_prefix[] = "student-cache-recovery-";
inline constexpr char k_recovery_file_suffix[] = ".dpapi";

inline constexpr std::string_view k_sealed_header = "ORVANEPRIV1";
inline constexpr std::string_view k_recovery_header = "ORVANEPRIVREC1";
// "Orvane original private cache" and one zero byte: 30 bytes.
inline constexpr std::string_view k_recovery_marker{"Orvane original private cache\0", 30};

// The largest document text.
inline constexpr std::size_t k_max_document_size = 33'554'432;
// The most bytes a recovery copy keeps: every file the store reads (the largest sealed file),
// so that a damaged file of any size the store accepts can be kept before it is replaced.
inline constexpr std::size_t k_max_recovery_payload = 33'554'432 + 65'536 + 11;

// One JSON object of at most 32 MiB whose "schema" is the unsigned integer 1 and whose
// "entries" is an object. Other members are not examined.
[[nodiscard]] Result<void> check_student_cache_document(std::string_view text);

// The same check, handing back the value it read, so that a caller need not read it again.
[[nodiscard]] Result<json::Value> read_student_cache_document(std::string_view text);

// A document as a sealed file holds it: its text and the value read from it.
struct OpenedDocument {
    std::string text;
    json::Value value;
};

// The document inside a sealed file's bytes.
[[nodiscard]] Result<OpenedDocument> open_private_document(const platform::UserProtect& protect,
                                                           ByteView file);

// The document text inside a sealed file's bytes.
[[nodiscard]] Result<std::string> open_private_envelope(const platform::UserProtect& protect,
                                                        ByteView file);

// The bytes of a sealed file holding `text`, after the document check.
[[nodiscard]] Result<BigBytes> seal_private_envelope(const platform::UserProtect& protect,
                                                     std::string_view text);

// The same for a text the caller has just written from a value that passed the check: only
// its size is checked again.
[[nodiscard]] Result<BigBytes> seal_checked_document(const platform::UserProtect& protect,
                                                     std::string_view text);

// "student-cache-recovery-" + 32 lower-case hexadecimal digits of a fresh UUID + ".dpapi".
std::string new_recovery_file_name();

// Keeps `file` in a new recovery copy named `name` (which must not exist yet).
[[nodiscard]] Result<void> write_recovery_backup(const ProtectedRoot& root,
                                                 const platform::UserProtect& protect,
                                                 std::string_view name, ByteView file);

// Keeps `file` in a new recovery copy under a fresh name.
[[nodiscard]] Result<void> backup_corrupt_primary(const ProtectedRoot& root,
                                                  const platform::UserProtect& protect,
                                                  ByteView file);

} // namespace orvane::storage
