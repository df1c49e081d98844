// Atomic publication: the one way a file another process runs or reads (the updater, the
// receipt, the updater's state files, a downloaded setup package) reaches an installation
// folder. The content is staged under a fresh name in the same folder, flushed, read back and
// compared by SHA-256, then swapped into place in one rename, so a reader sees the whole old
// file or the whole new one. Publications into one folder are serialised by an flock on the
// folder's ".orvane-publish.lock"; each one also sweeps staging files that crashed publications
// left behind.
//
// Also here: payload files (opened read-only, never through a link, refused when not a regular
// file or above 256 MiB), their digests, and the retry of transient system errors.
//
// After any failure the destination is as it was, and neither the staging file nor the lock
// file is left behind.
#pragma once

#include "support/bytes.h"
#include "support/clock.h"
#include "support/result.h"
#include "support/unique_fd.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvane::installer {

inline constexpr char k_destination_outside[] = "INSTALL_DESTINATION_OUTSIDE_DIRECTORY";
inline constexpr char k_file_invalid[] = "INSTALL_FILE_INVALID";
inline constexpr char k_staged_hash_mismatch[] = "INSTALL_STAGED_HASH_MISMATCH";
inline constexpr char k_staged_cleanup_failed[] = "INSTALL_STAGED_CLEANUP_FAILED：";
inline constexpr char k_lock_cleanup_failed[] = "INSTALL_PUBLICATION_LOCK_CLEANUP_FAILED：";

inline constexpr char k_lock_name[] = ".orvane-publish.lock";
inline constexpr char k_staging_prefix[] = ".orvane-install-";
inline constexpr char k_staging_suffix[] = ".tmp";

inline constexpr std::uint64_t k_max_payload_bytes = 268'435'456;
inline constexpr std::size_t k_sweep_limit = 64;
inline constexpr std::int64_t k_stale_after_seconds = 86'400;
inline constexpr std::array<std::chrono::milliseconds, 3> k_transient_waits{
    std::chrono::milliseconds(250), std::chrono::milliseconds(750),
    std::chrono::milliseconds(1500)};

// Executables are published 0755, everything else 0644.
enum class FileMode : mode_t { executable = 0755, data = 0644 };

// A failure with the system error number behind it (0 when there is none), so that callers
// can tell a transient error from a final one.
struct OsFailure {
    std::string text;
    int code = 0;
};
template <class T>
using OsResult = std::expected<T, OsFailure>;

OsFailure os_failure(int error_number);

// Busy, text file busy, and "would block" (which is how a file held open for writing by
// someone else shows when we ask to share it for reading only).
bool is_transient(int error_number);

// Runs `attempt` up to four times while it fails with a transient error, waiting 250, 750
// and 1500 ms on `clock` in between.
template <class Attempt>
auto retry_transient(Clock& clock, Attempt&& attempt) -> decltype(attempt()) {
    for (std::size_t waits = 0;; ++waits) {
        auto result = attempt();
        if (result || !is_transient(result.error().code) || waits == k_transient_waits.size()) {
            return result;
        }
        clock.sleep_for(k_transient_waits[waits], std::stop_token{});
    }
}

// Publishes `content` as `destination`, whose parent must be `directory` (compared by "/"
// names). Waits for the lock and retries the final move on `clock`. A failure carries the
// system error number where there is one.
[[nodiscard]] OsResult<void> publish_file_atomically(std::string_view directory,
                                                     std::string_view destination, ByteView content,
                                                     FileMode mode, Clock& clock = system_clock());

// Moves the staging name over the destination name in the folder `dirfd`: exchanged with an
// existing destination (whose old file is then found under the staging name) or renamed to an
// absent one; the folder is flushed. One attempt, no retry.
[[nodiscard]] OsResult<void> replace_file_atomically(int dirfd, const std::string& staging,
                                                     const std::string& destination);

// Opens a payload file: read-only, a link opened as itself, no regular file or above 256 MiB
// refused with "INSTALL_FILE_INVALID". Where this process may take one, a read lease is held
// for as long as the descriptor is open, so the file cannot be opened for writing meanwhile;
// a file already open for writing elsewhere fails with EAGAIN, which is transient.
[[nodiscard]] OsResult<UniqueFd> verify_install_file(const std::string& path);
[[nodiscard]] OsResult<UniqueFd> verify_install_file_at(int dirfd, const std::string& name);

// Takes a read lease on a file opened read-only: 0, EAGAIN when it is open for writing
// elsewhere, or another error number when this process has no right to a lease (then there
// is nothing more to hold).
int hold_read_lease(int fd);

// The digest text of the whole file, read from its first byte.
[[nodiscard]] OsResult<std::string> file_sha256_hex(int fd);

// Whether the file at `path` has exactly the digest text `expected`.
[[nodiscard]] OsResult<bool> file_matches_sha256(const std::string& path,
                                                 std::string_view expected);

} // namespace orvane::installer
