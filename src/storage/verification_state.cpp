/*
 * Checks open courseware files against an expected size and SHA-256, and keeps each successful
 * check in one process-wide VerificationState keyed by path. verify() first compares the file's
 * size from its identity, then, unless a rehash is asked for, answers from a fresh record;
 * otherwise it hashes the whole file, compares digests, reads the identity again to catch a change
 * during hashing, and stores a record. remembers() answers the same question from memory alone,
 * remember() records a digest without hashing, and forget() drops a path. Every map access takes
 * m_mutex briefly, and hashing runs with it released, so two threads may hash one file at once and
 * the later insertion replaces the earlier.
 */
#include "storage/verification_state.h"

#include "storage/protected_path.h"
#include "support/bytes.h"
#include "support/hash.h"
#include "support/os_error.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace orvane::storage {
namespace {

// Accepts exactly 64 hex digits in either case; anything else makes verify() report Mismatch
// before reading a byte.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// Lowers only A-Z, so an upper-case expected digest compares equal to hex_lower's output; every
// other byte passes through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// SHA-256 of the whole file behind `fd`, read from its start one block at a time.
Result<std::string> hash_whole_file(int fd) {
    // Rewinds first, since the caller's file position may be anywhere and the digest must cover
    // the file from byte zero.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        return fail(os_error_text(errno));
    }
    std::vector<std::uint8_t> buffer(k_hash_block_size);
    Sha256 hash;
    for (;;) {
        // A read interrupted by a signal is retried; a count of 0 marks the end of the file, so an
        // empty file hashes to the digest of empty input.
        const ssize_t count = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (count < 0) {
            return fail(with_os_error(k_text_verify_read_failed, errno));
        }
        if (count == 0) {
            break;
        }
        hash.update(ByteView(buffer.data(), static_cast<std::size_t>(count)));
    }
    const Sha256Digest digest = hash.finish();
    return hex_lower(digest);
}

} // namespace

bool verified_entry_is_fresh(const VerifiedFileRecord& record, const FileIdentity& current,
                             std::string_view expected_lower, Clock::Monotonic now) {
    // A changed identity, a stored digest of the wrong length or a different expected digest makes
    // the record useless, whatever its age.
    if (record.identity != current || record.sha256.size() != 64 || expected_lower.size() != 64 ||
        record.sha256 != expected_lower) {
        return false;
    }
    // A reading earlier than verified_at gives age zero instead of a negative duration. With a
    // 3600 s lifetime, a record made at t answers at t+3599 s but not at t+3600 s.
    const auto age =
        now > record.verified_at ? now - record.verified_at : Clock::Monotonic::duration{};
    return age < k_verified_lifetime;
}

Result<VerificationOutcome> VerificationState::verify(int fd, std::string_view path,
                                                      std::uint64_t expected_size,
                                                      std::string_view expected_sha256,
                                                      Rehash rehash) {
    auto before = check_file_identity(fd);
    if (!before) {
        return std::unexpected(before.error());
    }
    // The size comes from the identity alone, so a wrong-length file is refused without taking the
    // lock or reading.
    if (before->size != expected_size || !is_hex_digest(expected_sha256)) {
        return VerificationOutcome::Mismatch;
    }
    const std::string expected = ascii_lower(expected_sha256);
    // Records are keyed by normal_path's text, so spellings it maps to one text share one record.
    const std::string key = normal_path(path);

    // With Rehash::yes the memory is skipped, but a successful hash below still replaces the
    // record.
    if (rehash == Rehash::no) {
        auto guard = m_mutex.lock();
        // A poisoned lock ends the call with an error; the file is not hashed.
        if (guard.poisoned()) {
            return fail(k_text_verification_unavailable);
        }
        const auto found = m_records.find(key);
        if (found != m_records.end() &&
            verified_entry_is_fresh(found->second, *before, expected, m_clock.monotonic())) {
            return VerificationOutcome::Verified;
        }
    }

    // No lock is held while hashing.
    auto digest = hash_whole_file(fd);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    // A wrong content erases the path's record so that remembers() cannot answer true for it; when
    // the lock is poisoned nothing is erased, but the outcome is still ContentMismatch.
    if (*digest != expected) {
        auto guard = m_mutex.lock();
        if (!guard.poisoned()) {
            m_records.erase(key);
        }
        return VerificationOutcome::ContentMismatch;
    }

    // A file written while it was hashed may have produced a digest of neither version.
    auto after = check_file_identity(fd);
    if (!after) {
        return std::unexpected(after.error());
    }
    // Only equal identities before and after let the digest stand for the file as identified; a
    // change fails the call and stores nothing.
    if (*after != *before) {
        return fail(k_text_changed_while_hashed);
    }

    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return fail(k_text_verification_unavailable);
    }
    insert_locked(key, {expected, m_clock.monotonic(), *before});
    return VerificationOutcome::Verified;
}

bool VerificationState::remembers(std::string_view path, const FileIdentity& identity,
                                  std::uint64_t expected_size, std::string_view expected_sha256) {
    // The same early checks as verify(), so a true answer here matches what verify() without
    // rehash would answer from memory.
    if (identity.size != expected_size || !is_hex_digest(expected_sha256)) {
        return false;
    }
    const std::string expected = ascii_lower(expected_sha256);
    const std::string key = normal_path(path);
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        // False here means only "not known", never a mismatch.
        return false;
    }
    const auto found = m_records.find(key);
    return found != m_records.end() &&
           verified_entry_is_fresh(found->second, identity, expected, m_clock.monotonic());
}

Result<void> VerificationState::remember(int fd, std::string_view path, std::string_view sha256) {
    auto identity = check_file_identity(fd);
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return fail(k_text_verification_unavailable);
    }
    // The digest is lowered but not validated; a record whose digest is not 64 digits is never
    // fresh.
    insert_locked(normal_path(path), {ascii_lower(sha256), m_clock.monotonic(), *identity});
    return {};
}

bool VerificationState::forget(std::string_view path) {
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return false;
    }
    // Erasing a path with no record is no error: true means only that the lock was usable.
    m_records.erase(normal_path(path));
    return true;
}

std::optional<VerifiedFileRecord> VerificationState::record(std::string_view path) {
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return std::nullopt;
    }
    const auto found = m_records.find(normal_path(path));
    if (found == m_records.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller holds nothing that the lock guards.
    return found->second;
}

std::size_t VerificationState::size() {
    auto guard = m_mutex.lock();
    return m_records.size();
}

void VerificationState::insert_locked(std::string_view key, VerifiedFileRecord record) {
    // Emptying rather than evicting keeps the bound without tracking ages; a re-check costs
    // one hash.
    if (m_records.size() >= k_max_verified_records) {
        // The map is emptied even when the key being inserted is already present, so it never
        // holds more than k_max_verified_records entries.
        m_records.clear();
    }
    m_records.insert_or_assign(std::string(key), std::move(record));
}

VerificationState& verification_state() {
    // Built on first use with the system clock; initialisation of a function-local static is
    // thread-safe since C++11.
    static VerificationState state(system_clock());
    return state;
}

Result<VerificationOutcome> verify_cached_file(int fd, std::string_view path,
                                               std::uint64_t expected_size,
                                               std::string_view expected_sha256, Rehash rehash) {
    return verification_state().verify(fd, path, expected_size, expected_sha256, rehash);
}

bool remembers_verified_file(std::string_view path, const FileIdentity& identity,
                             std::uint64_t expected_size, std::string_view expected_sha256) {
    return verification_state().remembers(path, identity, expected_size, expected_sha256);
}

Result<void> remember_verified_file(int fd, std::string_view path, std::string_view sha256) {
    return verification_state().remember(fd, path, sha256);
}

bool forget_verified_file(std::string_view path) {
    return verification_state().forget(path);
}

} // namespace orvane::storage
