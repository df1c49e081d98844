// The codes of the protected store and the atomic commit: upper-case texts beginning with
// "CACHE_" that reach the web interface unchanged, with no further detail.
#pragma once

#include <string_view>

namespace orvane::storage {

inline constexpr char k_cache_read_failed[] = "CACHE_READ_FAILED";
inline constexpr char k_cache_write_failed[] = "CACHE_WRITE_FAILED";
inline constexpr char k_cache_commit_failed[] = "CACHE_COMMIT_FAILED";
inline constexpr char k_cache_file_too_large[] = "CACHE_FILE_TOO_LARGE";
inline constexpr char k_cache_file_empty[] = "CACHE_FILE_EMPTY";
inline constexpr char k_cache_file_truncated[] = "CACHE_FILE_TRUNCATED";
inline constexpr char k_cache_header_invalid[] = "CACHE_HEADER_INVALID";
inline constexpr char k_cache_decrypt_failed[] = "CACHE_DECRYPT_FAILED";
inline constexpr char k_cache_encrypt_failed[] = "CACHE_ENCRYPT_FAILED";
inline constexpr char k_cache_utf8_invalid[] = "CACHE_UTF8_INVALID";
inline constexpr char k_cache_plain_too_large[] = "CACHE_PLAIN_TOO_LARGE";
inline constexpr char k_cache_json_invalid[] = "CACHE_JSON_INVALID";
inline constexpr char k_cache_envelope_invalid[] = "CACHE_ENVELOPE_INVALID";
inline constexpr char k_cache_schema_unsupported[] = "CACHE_SCHEMA_UNSUPPORTED";
inline constexpr char k_cache_entries_invalid[] = "CACHE_ENTRIES_INVALID";
inline constexpr char k_cache_backup_too_large[] = "CACHE_BACKUP_TOO_LARGE";
inline constexpr char k_cache_backup_failed[] = "CACHE_BACKUP_FAILED";
inline constexpr char k_cache_journal_invalid[] = "CACHE_JOURNAL_INVALID";
inline constexpr char k_cache_journal_conflict[] = "CACHE_JOURNAL_CONFLICT";
inline constexpr char k_cache_recovery_not_allowed[] = "CACHE_RECOVERY_NOT_ALLOWED";
inline constexpr char k_cache_recovery_confirm_required[] = "CACHE_RECOVERY_CONFIRM_REQUIRED";
inline constexpr char k_cache_busy[] = "CACHE_BUSY";
inline constexpr char k_cache_path_unavailable[] = "CACHE_PATH_UNAVAILABLE";
// The store's files cannot be opened because the key that sealed them is gone (a new key was
// made while they were there): the confirmed rebuild may set them aside and start again.
inline constexpr char k_cache_key_lost[] = "CACHE_KEY_LOST";
// The key file is refused (a link, not a plain file, not the user's own, open to others).
inline constexpr char k_cache_key_unsafe[] = "CACHE_KEY_UNSAFE";

// True for the seven codes that say a file's content is damaged (rather than unreadable for
// another reason); only such a file may be replaced after a recovery copy.
bool is_corruption_code(std::string_view code);

} // namespace orvane::storage
