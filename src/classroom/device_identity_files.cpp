/*
 * Loads the two device identifiers, creating each on first use, and also answers the device name
 * and the version 5 classroom identifier derived from a machine identifier. Both loaders resolve
 * the folder through the injected sources, then call load_or_create. That function takes the
 * in-process PoisonableMutex, then a flock on the lock file, before it writes anything. A new
 * value goes to the pending file, is read back through read_device_id_file and is renamed into
 * place. Committed files are read by that same reader, so both paths share its size, UTF-8 and
 * UUID checks.
 */
#include "classroom/device_identity_files.h"

#include "platform/machine.h"
#include "storage/protected_path.h"
#include "storage/protected_root.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

#include <cerrno>
#include <cstdlib>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::classroom {
namespace {

using storage::Access;
using storage::Creation;
using storage::FileOpen;
using storage::ProtectedRoot;

// Opens the committed file read-only under the protected root and passes its descriptor to
// read_device_id_file. Open failures pass through unchanged.
Result<std::string> read_committed_device_id(const ProtectedRoot& root, std::string_view path) {
    auto file = storage::open_protected_file(root, path, FileOpen{Access::read});
    if (!file) {
        return std::unexpected(file.error());
    }
    return read_device_id_file(file->get());
}

// Holds the cross-process creation lock; released when dropped with its descriptor.
Result<UniqueFd> take_creation_lock(const ProtectedRoot& root) {
    // The lock file sits beside the identifiers and is created on first use. Nothing here writes
    // to it or removes it; it is only flocked.
    const std::string path = storage::join_path(root.path(), k_device_identity_lock_file);
    auto file = storage::open_protected_file(root, path, FileOpen{Access::write, Creation::create});
    if (!file) {
        return std::unexpected(file.error());
    }
    // LOCK_EX blocks until no other process holds the lock. A wait interrupted by a signal is
    // retried rather than treated as a failure.
    if (retry_eintr([&] { return ::flock(file->get(), LOCK_EX); }) != 0) {
        return fail(with_os_error(k_text_device_id_save, errno));
    }
    return file;
}

Result<void> write_all(int fd, std::string_view value) {
    // Truncating matters because a reused pending file may still hold bytes from an interrupted
    // attempt. Without it, a shorter new value would keep the old trailing bytes and the read-back
    // would fail.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return fail(with_os_error(k_text_device_id_save, errno));
    }
    // Short writes are handled by dropping what was written. For example, if 20 of 36 bytes are
    // written, the next call gets the remaining 16.
    while (!value.empty()) {
        const ssize_t written =
            retry_eintr([&] { return ::write(fd, value.data(), value.size()); });
        if (written < 0) {
            return fail(with_os_error(k_text_device_id_save, errno));
        }
        value.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data is synced before the caller renames the file, so the committed name never points at
    // content that was not flushed.
    if (retry_eintr([&] { return ::fsync(fd); }) != 0) {
        return fail(with_os_error(k_text_device_id_save, errno));
    }
    return {};
}

} // namespace

PoisonableMutex& device_identity_lock() {
    // Never destroyed: a task still creating an identifier at exit must not find it gone.
    static auto* lock = new PoisonableMutex;
    return *lock;
}

// The folder lambda captures `shell` by reference, so the shell must outlive the returned object.
// The folder is asked for again on every load.
DeviceIdentityFiles DeviceIdentityFiles::for_shell(platform::Shell& shell) {
    return DeviceIdentityFiles(DeviceIdentitySources{
                                   .app_data_folder = [&shell] { return shell.app_data_dir(); },
                                   .machine_guid = [] { return platform::read_machine_guid(); },
                               },
                               device_identity_lock());
}

Result<std::string> read_device_id_file(int fd) {
    struct stat info {};
    // Size is judged from fstat before any read, so an oversized file is reported as corrupt
    // without reading it.
    if (::fstat(fd, &info) != 0) {
        return fail(os_error_text(errno));
    }
    if (static_cast<std::uint64_t>(info.st_size) > k_max_device_id_file) {
        return fail(k_text_device_id_corrupt);
    }
    // Reading always starts at offset 0 whatever the descriptor's position. This is what lets
    // load_or_create read back, through the same descriptor, a file it has just written.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return fail(with_os_error(k_text_device_id_read, errno));
    }
    // The buffer is sized to the limit and then shrunk to what was read. The parse therefore never
    // sees more than 128 bytes, even if the file grew after fstat.
    std::string text(k_max_device_id_file, '\0');
    std::size_t held = 0;
    while (held < text.size()) {
        const ssize_t got =
            retry_eintr([&] { return ::read(fd, text.data() + held, text.size() - held); });
        if (got < 0) {
            return fail(with_os_error(k_text_device_id_read, errno));
        }
        if (got == 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    text.resize(held);
    if (!is_valid_utf8(text)) {
        return fail(std::string(k_text_device_id_read) + k_text_not_utf8);
    }
    // Surrounding Unicode white space, such as a trailing newline, is dropped before parsing. The
    // answer is the trimmed text lower-cased, not a re-formatted UUID, so a braced form comes back
    // braced.
    const std::string_view trimmed = trim_unicode_space(text);
    if (!Uuid::parse(trimmed)) {
        return fail(k_text_device_id_corrupt);
    }
    return ascii_lower(trimmed);
}

std::optional<std::string> classroom_device_id_from_machine(std::string_view machine_guid) {
    if (!is_valid_utf8(machine_guid)) {
        return std::nullopt;
    }
    // Trimming and lower-casing first make the result independent of case and surrounding space.
    // For example, " ABC\n" and "abc" yield the same identifier.
    const std::string guid = ascii_lower(trim_unicode_space(machine_guid));
    if (guid.empty()) {
        return std::nullopt;
    }
    // The name hashed is the namespace prefix followed by the cleaned machine identifier, under
    // the OID namespace. The same machine therefore always yields the same classroom identifier.
    return Uuid::new_v5(Uuid::oid_namespace(), std::string(k_classroom_device_namespace) + guid)
        .to_string();
}

std::string read_device_name() {
    // Windows names the computer in COMPUTERNAME; here a login shell's HOSTNAME is rarely
    // exported, so the kernel's host name is asked before falling back to the default.
    std::optional<std::string> chosen;
    // The first variable that is set and is valid UTF-8 wins, even when it is blank. A blank
    // COMPUTERNAME does not fall through to HOSTNAME; it ends as the default name.
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && is_valid_utf8(value)) {
            chosen = value;
            break;
        }
    }
    if (!chosen) {
        char host[256] = {};
        // At most 255 bytes are requested, so the zero-filled last byte always ends the string,
        // even if gethostname truncates the name.
        if (::gethostname(host, sizeof host - 1) == 0 && is_valid_utf8(host)) {
            chosen = host;
        }
    }
    if (!chosen) {
        return k_default_device_name;
    }
    const std::string_view trimmed = trim_unicode_space(*chosen);
    return trimmed.empty() ? std::string(k_default_device_name) : std::string(trimmed);
}

Result<std::filesystem::path> DeviceIdentityFiles::folder() const {
    auto resolved = m_sources.app_data_folder();
    if (!resolved) {
        // Only the error text changes, with the data-folder prefix put in front; a resolved path
        // passes through as it is.
        return fail(std::string(k_text_data_folder) + resolved.error().text);
    }
    return resolved;
}

Result<std::string> DeviceIdentityFiles::load_device_id() const {
    auto resolved = folder();
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    // A random version 4 value is made only if the file is still missing once the locks are held.
    return load_or_create(*resolved, k_device_id_file, [] { return Uuid::new_v4().to_string(); });
}

Result<std::string> DeviceIdentityFiles::load_classroom_device_id(bool derive_from_machine) const {
    auto resolved = folder();
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    const std::string path = storage::join_path(resolved->string(), k_classroom_device_id_file);
    struct stat info {};
    // This is an unlocked fast path. If stat fails for any reason, not only absence, the locked
    // path runs and checks existence again.
    if (::stat(path.c_str(), &info) == 0) {
        // Committed files never change, so an existing one is read without the lock.
        auto root = storage::open_protected_root(resolved->string(), Creation::open_existing);
        if (!root) {
            return std::unexpected(root.error());
        }
        return read_committed_device_id(*root, path);
    }
    std::optional<std::string> candidate;
    if (derive_from_machine) {
        // Taken before the lock: the fallback takes and releases the same lock itself.
        const auto guid = m_sources.machine_guid();
        // A missing machine identifier, or one that cannot be used, falls back to the device
        // identifier, which may itself be created here. When derivation is off, the candidate
        // stays empty and a random value is made.
        candidate = guid ? classroom_device_id_from_machine(*guid) : std::nullopt;
        if (!candidate) {
            auto device_id = load_device_id();
            if (!device_id) {
                return std::unexpected(device_id.error());
            }
            candidate = std::move(*device_id);
        }
    }
    // The lambda runs only if the file is still missing under the lock. A candidate prepared here
    // is dropped when another caller committed first.
    return load_or_create(*resolved, k_classroom_device_id_file,
                          [&] { return candidate ? *candidate : Uuid::new_v4().to_string(); });
}

Result<std::string>
DeviceIdentityFiles::load_or_create(const std::filesystem::path& folder, std::string_view name,
                                    const std::function<std::string()>& make_value) const {
    // The steps run in this order: in-process lock, path checks, existence check, cross-process
    // flock, pending open, a second existence check, then write, verify and rename.
    auto guard = m_lock.lock();
    // When the guard reports poisoning, nothing is read or written and only the unavailable text
    // is answered.
    if (guard.poisoned()) {
        return fail(k_text_device_lock_broken);
    }
    // A path such as "/" (no filename) or "data" (no parent) is refused before any folder is
    // created.
    if (!folder.has_filename() || !folder.has_parent_path()) {
        return fail(k_text_device_path_invalid);
    }
    auto root = storage::open_protected_root(folder.string(), Creation::create);
    if (!root) {
        return std::unexpected(root.error());
    }
    const std::string path = storage::join_path(root->path(), name);
    const std::string pending_path = path + k_pending_suffix;

    auto exists = storage::protected_entry_exists(*root, path);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    // This is the common case: an already committed file is read without touching the lock file.
    if (*exists) {
        return read_committed_device_id(*root, path);
    }
    // The mutex only serialises threads in this process; the flock extends the same exclusion to
    // other processes.
    auto creation_lock = take_creation_lock(*root);
    if (!creation_lock) {
        return std::unexpected(creation_lock.error());
    }
    // A pending file left by an interrupted attempt is reused: it is never read as a value.
    auto pending = storage::open_protected_file(*root, pending_path,
                                                FileOpen{Access::write, Creation::create});
    if (!pending) {
        return std::unexpected(pending.error());
    }
    exists = storage::protected_entry_exists(*root, path);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (*exists) {
        // Another process committed it while this one waited.
        if (auto removed = storage::delete_protected_file(*root, std::move(*pending), pending_path);
            !removed) {
            return std::unexpected(removed.error());
        }
        return read_committed_device_id(*root, path);
    }
    // make_value is called only here, while both locks are held, so at most one caller's value is
    // ever committed.
    const std::string value = make_value();
    // The generated value must parse as a UUID before any byte reaches the disk.
    if (!Uuid::parse(value)) {
        return fail(k_text_device_id_invalid);
    }
    if (auto written = write_all(pending->get(), value); !written) {
        return std::unexpected(written.error());
    }
    auto read_back = read_device_id_file(pending->get());
    if (!read_back) {
        return std::unexpected(read_back.error());
    }
    // The reader lower-cases what it returns, so it is compared with the lower-cased value; any
    // other difference fails before the rename.
    if (*read_back != ascii_lower(value)) {
        return fail(k_text_device_id_verify);
    }
    // Replace::no makes the rename fail rather than replace an identifier that already exists.
    if (auto renamed = storage::rename_in_protected_root(*root, pending->get(), pending_path, path,
                                                         storage::Replace::no);
        !renamed) {
        return std::unexpected(renamed.error());
    }
    if (retry_eintr([&] { return ::fsync(pending->get()); }) != 0) {
        return fail(with_os_error(k_text_device_id_commit, errno));
    }
    // The answer is lower-cased, matching what every later read of this file returns.
    return ascii_lower(value);
}

} // namespace orvane::classroom
