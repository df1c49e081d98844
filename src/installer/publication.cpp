/*
 * Implements atomic publication and payload opening. publish_file_atomically checks that the
 * destination sits directly in the directory, opens a protected root, and takes an exclusive flock
 * on the lock file. It then sweeps day-old staging files, writes a fresh staging file with O_EXCL,
 * reads it back and compares its SHA-256, and moves it in with renameat2. PublicationLock and
 * StagedFile clean up through their destructors. Because the lock is declared first, the staging
 * name is removed before the lock file is unlinked and released. verify_install_file_at and
 * hold_read_lease give payload files a read lease where the process may take one.
 */
#include "installer/publication.h"

#include "storage/protected_path.h"
#include "storage/protected_root.h"
#include "support/hash.h"
#include "support/os_error.h"
#include "support/uuid.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::installer {
namespace {

// What the protected layer reports for a file someone else holds: the sharing-violation
// status, as the lock's open fails on the other system.
constexpr std::uint32_t k_status_sharing_violation = 0xc0000043;
// Both file_sha256_hex and the staging read-back hash in 64 KiB blocks.
constexpr std::size_t k_read_block = 65'536;
// The sweep multiplies clock milliseconds by this factor, treating last_write_time as nanoseconds
// since the Unix epoch.
constexpr std::int64_t k_nanos_per_milli = 1'000'000;

void write_stderr_line(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    // One write, so lines from concurrent publications do not interleave.
    [[maybe_unused]] const ssize_t written =
        retry_eintr([&] { return ::write(STDERR_FILENO, line.data(), line.size()); });
}

// try_lock returns this same text whether the flock is held elsewhere or the locked file no longer
// carries the name.
std::string sharing_violation_text() {
    return std::string(storage::k_text_open_status) + nt_status_text(k_status_sharing_violation) +
           storage::k_text_status_end;
}

// A lease break is announced with SIGIO, whose default action ends the process; the lease
// is only there to keep writers out while we read, so the notice itself is not wanted.
void ignore_lease_breaks() {
    // The check runs once per process and replaces only the default action, so a SIGIO handler
    // already installed is kept.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::signal(SIGIO, SIG_IGN);
        }
    });
}

// The lock is held for as long as this object lives. m_root is a reference, so the root must
// outlive the lock; in publish_file_atomically the root is declared first.
class PublicationLock {
public:
    PublicationLock(const storage::ProtectedRoot& root, std::string path, UniqueFd fd)
        : m_root(root), m_path(std::move(path)), m_fd(std::move(fd)) {}
    PublicationLock(const PublicationLock&) = delete;
    PublicationLock& operator=(const PublicationLock&) = delete;
    ~PublicationLock() {
        // Unlinked while still held, so a waiting publisher that opened the old file sees
        // its name gone once it gets the flock, and starts over with a new file.
        auto deleted = storage::delete_protected_file(m_root, std::move(m_fd), m_path);
        if (!deleted) {
            write_stderr_line(k_lock_cleanup_failed, deleted.error().text);
        }
    }

private:
    const storage::ProtectedRoot& m_root;
    std::string m_path;
    UniqueFd m_fd;
};

Result<UniqueFd> try_lock(const storage::ProtectedRoot& root, const std::string& path) {
    auto fd = storage::open_protected_file(
        root, path, {.access = storage::Access::write, .creation = storage::Creation::create});
    if (!fd) {
        return std::unexpected(fd.error());
    }
    // LOCK_NB makes a held lock fail at once; take_lock does the waiting.
    if (retry_eintr([&] { return ::flock(fd->get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            return fail(sharing_violation_text());
        }
        return fail(os_error_text(errno));
    }
    // The previous holder deletes the file before it lets go, so a lock taken on a file that
    // no longer carries the name is a lock on nothing.
    struct stat held {};
    struct stat named {};
    // The name is looked up relative to the folder descriptor without following a link, and it
    // must name the same device and inode as the locked descriptor.
    if (::fstat(fd->get(), &held) != 0 ||
        ::fstatat(root.folder_fd(), k_lock_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return fail(sharing_violation_text());
    }
    return fd;
}

Result<UniqueFd> take_lock(const storage::ProtectedRoot& root, const std::string& path,
                           Clock& clock) {
    // There are at most four attempts, with waits of 250, 750 and 1500 ms (about 2.5 s in all).
    // Any try_lock failure is retried, not only a sharing violation, and the last failure is
    // returned.
    for (std::size_t waits = 0;; ++waits) {
        auto fd = try_lock(root, path);
        if (fd || waits == k_transient_waits.size()) {
            return fd;
        }
        clock.sleep_for(k_transient_waits[waits], std::stop_token{});
    }
}

// A name matches only when it is the prefix, a version-4 UUID whose canonical text round-trips
// exactly, and the suffix, as in ".orvane-install-<uuid>.tmp". Other files in the folder are never
// swept.
bool is_staging_name(std::string_view name) {
    const std::string_view prefix = k_staging_prefix;
    const std::string_view suffix = k_staging_suffix;
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto uuid = Uuid::parse(middle);
    return uuid && uuid->version() == 4 && uuid->to_string() == middle;
}

// A staging file is deleted only when it is at most 256 MiB and was last written at least 86,400 s
// earlier: 86,400 × 1000 × 1,000,000 = 86,400,000,000,000 ns. A write time in the future keeps the
// file.
void sweep_stale_staging(const storage::ProtectedRoot& root, Clock& clock) {
    const std::int64_t now_nanos = clock.unix_millis() * k_nanos_per_milli;
    auto names = storage::scan_protected_dir(root);
    if (!names) {
        write_stderr_line(k_staged_cleanup_failed, names.error().text);
        return;
    }
    std::size_t deleted = 0;
    for (const std::string& name : *names) {
        // At most 64 files are deleted per publication; the scan stops once that count is reached.
        if (deleted == k_sweep_limit) {
            return;
        }
        if (!is_staging_name(name)) {
            continue;
        }
        const std::string path = storage::join_path(root.path(), name);
        auto fd = storage::open_protected_file(root, path, {});
        // A name that cannot be opened is skipped silently. A failed identity check ends the whole
        // sweep, while a failed delete skips only that file.
        if (!fd) {
            continue;
        }
        auto identity = storage::check_file_identity(fd->get());
        if (!identity) {
            write_stderr_line(k_staged_cleanup_failed, identity.error().text);
            return;
        }
        const auto written = static_cast<std::int64_t>(identity->last_write_time);
        if (identity->size > k_max_payload_bytes || written > now_nanos ||
            now_nanos - written < k_stale_after_seconds * 1000 * k_nanos_per_milli) {
            continue;
        }
        auto removed = storage::delete_protected_file(root, std::move(*fd), path);
        if (!removed) {
            write_stderr_line(k_staged_cleanup_failed, removed.error().text);
            continue;
        }
        ++deleted;
    }
}

// The staging name of one publication; whatever then carries that name (our copy, or after
// an exchange the destination's old file) is removed when the publication ends.
class StagedFile {
public:
    // The directory descriptor is borrowed, not owned: the root that holds it must outlive this
    // object.
    StagedFile(int dirfd, std::string name) : m_dirfd(dirfd), m_name(std::move(name)) {}
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        // ENOENT is expected after a move to an absent destination, because the staging name has
        // then already gone.
        if (::unlinkat(m_dirfd, m_name.c_str(), 0) != 0 && errno != ENOENT) {
            write_stderr_line(k_staged_cleanup_failed, os_error_text(errno));
        }
    }
    const std::string& name() const { return m_name; }

private:
    int m_dirfd;
    std::string m_name;
};

// O_EXCL with O_NOFOLLOW means a name that already exists, including a link, is never written
// through.
OsResult<void> write_staged(int dirfd, const std::string& name, ByteView content, FileMode mode) {
    const auto bits = static_cast<mode_t>(mode);
    UniqueFd fd(retry_eintr([&] {
        return ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        bits);
    }));
    if (!fd) {
        return std::unexpected(os_failure(errno));
    }
    // The umask must not decide whether the updater can be executed or the status read.
    if (::fchmod(fd.get(), bits) != 0) {
        return std::unexpected(os_failure(errno));
    }
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t written = retry_eintr(
            [&] { return ::write(fd.get(), content.data() + done, content.size() - done); });
        if (written < 0) {
            return std::unexpected(os_failure(errno));
        }
        done += static_cast<std::size_t>(written);
    }
    // The content is flushed before the read-back and the rename, so the renamed file is already
    // on disk.
    if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) {
        return std::unexpected(os_failure(errno));
    }
    // release stops UniqueFd from closing the descriptor a second time, and close is checked
    // because write errors can surface there.
    if (::close(fd.release()) != 0) {
        return std::unexpected(os_failure(errno));
    }
    return {};
}

} // namespace

// SIGIO is ignored before the lease is taken, so a later lease break cannot end the process. The
// function returns 0 or the errno from fcntl.
int hold_read_lease(int fd) {
    ignore_lease_breaks();
    return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
}

OsFailure os_failure(int error_number) {
    return OsFailure{.text = os_error_text(error_number), .code = error_number};
}

bool is_transient(int error_number) {
    return error_number == EBUSY || error_number == ETXTBSY || error_number == EAGAIN;
}

OsResult<UniqueFd> verify_install_file_at(int dirfd, const std::string& name) {
    // Non-blocking, so that a FIFO under the name cannot hang the open.
    UniqueFd fd(retry_eintr([&] {
        // With O_NOFOLLOW, a link under the name fails with ELOOP. That is mapped to
        // k_file_invalid with code 0 below, so it is never retried as transient.
        return ::openat(dirfd, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd) {
        if (errno == ELOOP) {
            return std::unexpected(OsFailure{.text = k_file_invalid, .code = 0});
        }
        return std::unexpected(os_failure(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(os_failure(errno));
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > k_max_payload_bytes) {
        return std::unexpected(OsFailure{.text = k_file_invalid, .code = 0});
    }
    // Open for writing elsewhere is the sharing violation. Without the right to a lease (not
    // the owner, no CAP_LEASE) there is nothing more to hold, and we go on.
    if (hold_read_lease(fd.get()) == EAGAIN) {
        return std::unexpected(os_failure(EAGAIN));
    }
    // O_NONBLOCK is needed only for the open, so it is cleared to let later reads block normally.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(os_failure(errno));
    }
    return fd;
}

OsResult<UniqueFd> verify_install_file(const std::string& path) {
    return verify_install_file_at(AT_FDCWD, path);
}

OsResult<std::string> file_sha256_hex(int fd) {
    // The seek lets a descriptor that has already been read be hashed from its first byte. The
    // result is lowercase hex.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        return std::unexpected(os_failure(errno));
    }
    std::vector<std::uint8_t> block(k_read_block);
    Sha256 digest;
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd, block.data(), block.size()); });
        if (got < 0) {
            return std::unexpected(os_failure(errno));
        }
        if (got == 0) {
            break;
        }
        digest.update(ByteView(block.data(), static_cast<std::size_t>(got)));
    }
    return hex_lower(digest.finish());
}

// Open and read errors are returned as errors; false means only that the digests differ.
OsResult<bool> file_matches_sha256(const std::string& path, std::string_view expected) {
    auto fd = verify_install_file(path);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    auto digest = file_sha256_hex(fd->get());
    if (!digest) {
        return std::unexpected(digest.error());
    }
    return *digest == expected;
}

// The stat follows links, and ENOENT or ENOTDIR count as an absent destination. If presence
// changes before the rename, renameat2 fails (for example with EEXIST under RENAME_NOREPLACE), and
// that error is returned.
OsResult<void> replace_file_atomically(int dirfd, const std::string& staging,
                                       const std::string& destination) {
    struct stat existing {};
    bool present = true;
    if (::fstatat(dirfd, destination.c_str(), &existing, 0) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return std::unexpected(os_failure(errno));
        }
        present = false;
    }
    if (present && S_ISDIR(existing.st_mode)) {
        return std::unexpected(os_failure(EISDIR));
    }
    // An exchange leaves the old file under the staging name for StagedFile to remove.
    // RENAME_NOREPLACE refuses to overwrite a file that appears in the meantime.
    const unsigned flags = present ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(dirfd, staging.c_str(), dirfd, destination.c_str(), flags) != 0) {
        return std::unexpected(os_failure(errno));
    }
    // Flushing the folder makes the rename itself durable.
    if (retry_eintr([&] { return ::fsync(dirfd); }) != 0) {
        return std::unexpected(os_failure(errno));
    }
    return {};
}

OsResult<void> publish_file_atomically(std::string_view directory, std::string_view destination,
                                       ByteView content, FileMode mode, Clock& clock) {
    const auto parent = storage::parent_parts(destination);
    const auto name = storage::final_name(destination);
    // The destination's parent components must equal the directory's, and its final name must be a
    // single safe name; otherwise the publication fails with code 0 before anything is opened.
    if (!parent || !name || !storage::is_single_safe_name(*name) ||
        *parent != storage::split_path(directory)) {
        return std::unexpected(OsFailure{k_destination_outside, 0});
    }
    auto root = storage::open_protected_root(directory, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(OsFailure{root.error().text, 0});
    }
    const std::string lock_path = storage::join_path(root->path(), k_lock_name);
    auto lock_fd = take_lock(*root, lock_path, clock);
    if (!lock_fd) {
        return std::unexpected(OsFailure{lock_fd.error().text, 0});
    }
    const PublicationLock lock(*root, lock_path, std::move(*lock_fd));
    // The sweep runs under the lock, so no other publication into this folder is writing a staging
    // file at the same time.
    sweep_stale_staging(*root, clock);

    const int dirfd = root->folder_fd();
    const StagedFile staged(dirfd, std::string(k_staging_prefix) + Uuid::new_v4().to_string() +
                                       k_staging_suffix);
    if (auto written = write_staged(dirfd, staged.name(), content, mode); !written) {
        return std::unexpected(written.error());
    }
    // The expected digest comes from the in-memory content, while the read-back goes through a
    // fresh open of the file on disk.
    const std::string expected = sha256_hex(content);
    auto payload = verify_install_file_at(dirfd, staged.name());
    if (!payload) {
        return std::unexpected(payload.error());
    }
    auto digest = file_sha256_hex(payload->get());
    if (!digest) {
        return std::unexpected(digest.error());
    }
    // The read-back descriptor, and any lease it holds, is dropped before the mismatch check and
    // the move.
    payload->reset();
    if (*digest != expected) {
        return std::unexpected(OsFailure{k_staged_hash_mismatch, 0});
    }
    // Only EBUSY, ETXTBSY and EAGAIN from the move are retried, after waits of 250, 750 and 1500
    // ms.
    auto moved = retry_transient(
        clock, [&] { return replace_file_atomically(dirfd, staged.name(), *name); });
    return moved;
}

} // namespace orvane::installer
