// The process's memory of verified courseware files: per path, the digest that was checked and
// the file's identity at that moment, so that a later check of the same unchanged file within
// an hour is answered without reading it again. Never saved; bounded by emptying the whole map. The
// lock is held for one lookup, insertion or removal only, never while a file is read.
#pragma once

#include "storage/protected_root.h"
#include "support/clock.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::storage {

inline constexpr char k_text_verification_unavailable[] = "课件校验状态暂时不可用。";
inline constexpr char k_text_verify_read_failed[] = "无法校验课件缓存";
inline constexpr char k_text_changed_while_hashed[] = "本机课件在校验时发生变化，请重试。";

// The most records the state holds before an insertion empties it. It covers every file of the
// largest cache a classroom computer can hold (an 8 MiB cache index has room for fewer than 20,000
// versions), so listing a full cache never empties the state half-way and hashes everything
// again on every call. A record costs a few hundred bytes: at most about 10 MiB.
inline constexpr std::size_t k_max_verified_records = 32'768;
// How long a record may answer a check.
inline constexpr std::chrono::seconds k_verified_lifetime{3600};
// One read while hashing.
inline constexpr std::size_t k_hash_block_size = 262'144;

struct VerifiedFileRecord {
    std::string sha256; // 64 lower-case hexadecimal digits
    Clock::Monotonic verified_at;
    FileIdentity identity;
};

enum class VerificationOutcome {
    Verified,        // expected size and digest
    Mismatch,        // wrong size, or the expected digest is no digest; nothing was read
    ContentMismatch, // the content's digest differs; the path's record is gone
};

enum class Rehash { no, yes };

// True when the record's identity equals `current`, its digest equals `expected_lower` byte for
// byte, and less than an hour has passed since it was made (a reading before verified_at
// counts as no time passed).
bool verified_entry_is_fresh(const VerifiedFileRecord& record, const FileIdentity& current,
                             std::string_view expected_lower, Clock::Monotonic now);

class VerificationState {
public:
    explicit VerificationState(const Clock& clock) : m_clock(clock) {}
    VerificationState(const VerificationState&) = delete;
    VerificationState& operator=(const VerificationState&) = delete;

    // Checks the open file `fd` (a protected-root file opened for reading) found under `path`
    // against the expected size and SHA-256. Moves the file position; leaves `fd` open.
    [[nodiscard]] Result<VerificationOutcome> verify(int fd, std::string_view path,
                                                     std::uint64_t expected_size,
                                                     std::string_view expected_sha256,
                                                     Rehash rehash);

    // Answers from memory alone, reading nothing: true when the file has the expected size and
    // the path has a fresh record of this identity and digest, as verify() without rehash would
    // answer without reading. False means only "not known": check the file with verify().
    bool remembers(std::string_view path, const FileIdentity& identity, std::uint64_t expected_size,
                   std::string_view expected_sha256);

    // Records `sha256` (ASCII letters lower-cased, not checked) for the file as it is now.
    [[nodiscard]] Result<void> remember(int fd, std::string_view path, std::string_view sha256);

    // Removes the path's record. Answers false when the lock was poisoned and nothing was
    // removed.
    bool forget(std::string_view path);

    // The path's record, if any; nothing when the lock is poisoned.
    std::optional<VerifiedFileRecord> record(std::string_view path);
    std::size_t size();

    // The lock, for callers that must observe or provoke its poisoned mark.
    PoisonableMutex& mutex() { return m_mutex; }

private:
    void insert_locked(std::string_view path, VerifiedFileRecord record);

    const Clock& m_clock;
    PoisonableMutex m_mutex;
    std::map<std::string, VerifiedFileRecord> m_records; // keyed by normal_path, under m_mutex
};

// The one state of the process, on the system clock.
VerificationState& verification_state();

// The operations on the process's state.
[[nodiscard]] Result<VerificationOutcome> verify_cached_file(int fd, std::string_view path,
                                                             std::uint64_t expected_size,
                                                             std::string_view expected_sha256,
                                                             Rehash rehash);
bool remembers_verified_file(std::string_view path, const FileIdentity& identity,
                             std::uint64_t expected_size, std::string_view expected_sha256);
[[nodiscard]] Result<void> remember_verified_file(int fd, std::string_view path,
                                                  std::string_view sha256);
bool forget_verified_file(std::string_view path);

} // namespace orvane::storage
