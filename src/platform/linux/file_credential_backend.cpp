/*
 * Keeps each credential as one sealed file in a single folder. write encodes the names and secret,
 * seals them with m_protect, writes them to a uniquely named temporary file and renames that over
 * the file named by the target's hash; read reads that file back within a size bound, unseals it
 * and checks the target it names. hold_across_processes takes the folder's lock file and, under
 * it, deletes temporary files left by killed writes. Every operation works through a descriptor of
 * the folder opened without following a symlink.
 */
#include "platform/linux/file_credential_backend.h"

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "support/hash.h"
#include "support/os_error.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

constexpr char k_folder_name[] = "credentials";
constexpr char k_lock_file_name[] = "credentials.lock";
// Starts every plain form; decode refuses any other start.
constexpr std::string_view k_magic = "OCR1";
// Names and a 2,560-byte secret take far less; a bigger file is not one of ours.
constexpr off_t k_max_file_size = 1 << 20;

// Every OS error maps to Failed; callers that treat ENOENT as NotFound check it before calling
// this.
CredentialError os_failure(std::string_view what, int error_number) {
    return CredentialError{CredentialFault::Failed, with_os_error(what, error_number)};
}

CredentialError failure(std::string detail) {
    return CredentialError{CredentialFault::Failed, std::move(detail)};
}

// The same target always gives the same name: 64 hex digits of its hash plus ".cred".
std::string file_name(const std::string& target_name) {
    return sha256_hex(as_bytes(target_name)) + ".cred";
}

// Only the low 32 bits are written, least significant first: 300 gives 2C 01 00 00.
void append_u32(Bytes& out, std::size_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void append_text(Bytes& out, std::string_view text) {
    append_u32(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

// Plain form: magic, target name, user name (each with a 32-bit little-endian length), secret.
Bytes encode(const std::string& target_name, const std::string& user_name, ByteView secret) {
    // Target "ab" and empty user give "OCR1", 02 00 00 00, 'a' 'b', 00 00 00 00, then the secret,
    // which has no length and runs to the end.
    Bytes out(k_magic.begin(), k_magic.end());
    append_text(out, target_name);
    append_text(out, user_name);
    out.insert(out.end(), secret.begin(), secret.end());
    return out;
}

// Reads a little-endian length, then takes that many bytes as text and moves `in` past them; on
// false `in` may already be past the length word, so the caller must drop it.
bool take_text(ByteView& in, std::string_view& out) {
    if (in.size() < 4) {
        return false;
    }
    const std::size_t length = std::size_t{in[0]} | std::size_t{in[1]} << 8 |
                               std::size_t{in[2]} << 16 | std::size_t{in[3]} << 24;
    in = in.subspan(4);
    if (in.size() < length) {
        return false;
    }
    out = as_text(in.first(length));
    in = in.subspan(length);
    return true;
}

// The secret of a decrypted file, which must name the target it was asked for: a file copied
// or renamed under another credential's name is refused.
std::optional<Bytes> decode(ByteView plain, const std::string& target_name) {
    if (plain.size() < k_magic.size() ||
        std::memcmp(plain.data(), k_magic.data(), k_magic.size()) != 0) {
        return std::nullopt;
    }
    ByteView rest = plain.subspan(k_magic.size());
    std::string_view target;
    std::string_view user;
    // The user name is parsed only to step past it; it is not returned.
    if (!take_text(rest, target) || !take_text(rest, user) || target != target_name) {
        return std::nullopt;
    }
    // Whatever follows the two texts is the secret, possibly empty.
    return Bytes(rest.begin(), rest.end());
}

// Makes the folder and any missing parents with mode 0700. An existing path of any kind counts as
// made; open_folder's O_DIRECTORY then refuses one that is not a folder.
bool make_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    // Recursion stops on any error but a missing parent, and at the root, whose parent is itself.
    if (errno != ENOENT || !folder.has_parent_path() || folder.parent_path() == folder) {
        return false;
    }
    // EEXIST on the retry covers another process making the folder in between.
    return make_folder(folder.parent_path()) &&
           (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
}

UniqueFd open_folder(const std::filesystem::path& folder) {
    return UniqueFd(retry_eintr(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// Short writes are continued; zero or an error stops with errno left from write for the caller.
bool write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Lower-case digits only, so "AB" is refused.
bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The temporary name of an interrupted write: "<64 hex>.cred.<32 hex>.tmp". Nothing else in
// the folder is ever taken for one.
bool is_write_leftover(std::string_view name) {
    constexpr std::string_view k_middle = ".cred.";
    constexpr std::string_view k_end = ".tmp";
    // 64 + 6 + 32 + 4 = 106 characters.
    if (name.size() != 64 + k_middle.size() + 32 + k_end.size() || !name.ends_with(k_end)) {
        return false;
    }
    return is_hex(name.substr(0, 64)) && name.substr(64, k_middle.size()) == k_middle &&
           is_hex(name.substr(64 + k_middle.size(), 32));
}

// A write killed before its rename leaves its temporary file: a whole sealed copy of the
// secret, which no later write or deletion would ever touch. Run while the folder's lock is
// held, so no write of any process is under way.
void remove_write_leftovers(int folder) {
    // closedir closes the descriptor it was given, so a duplicate keeps the caller's folder
    // descriptor open.
    const int listing_fd = ::dup(folder);
    if (listing_fd < 0) {
        return;
    }
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    bool removed = false;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info {};
        // Only regular files are unlinked; a symlink or folder with a matching name is left alone.
        if (is_write_leftover(entry->d_name) &&
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && ::unlinkat(folder, entry->d_name, 0) == 0) {
            removed = true;
        }
    }
    ::closedir(listing);
    // The folder is flushed only when something was removed, and a failed flush is ignored.
    if (removed) {
        (void)::fsync(folder);
    }
}

CredentialResult<Bytes> read_file(int folder, const std::string& name) {
    auto opened = open_regular_file(folder, name.c_str(), O_RDONLY);
    if (!opened) {
        if (opened.error() == ENOENT) {
            return std::unexpected(CredentialError{CredentialFault::NotFound, "no credential"});
        }
        return std::unexpected(os_failure("open credential", opened.error()));
    }
    const UniqueFd fd = std::move(*opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(os_failure("stat credential", errno));
    }
    // The size is checked before any allocation, so a huge file never sizes the buffer.
    if (!S_ISREG(info.st_mode) || info.st_size > k_max_file_size) {
        return std::unexpected(failure("not a credential file"));
    }
    // Exactly st_size bytes are read; a file that grew meanwhile is cut there.
    Bytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = retry_eintr(
            [&] { return ::read(fd.get(), bytes.data() + filled, bytes.size() - filled); });
        if (count < 0) {
            return std::unexpected(os_failure("read credential", errno));
        }
        if (count == 0) {
            return std::unexpected(failure("credential file shrank while read"));
        }
        filled += static_cast<std::size_t>(count);
    }
    return bytes;
}

} // namespace

std::filesystem::path FileCredentialBackend::file_of(const std::string& target_name) const {
    return m_folder / file_name(target_name);
}

CredentialResult<Bytes> FileCredentialBackend::read(const std::string& target_name) {
    const UniqueFd folder = open_folder(m_folder);
    if (!folder) {
        // No folder means nothing was ever written, so this is NotFound rather than a failure.
        if (errno == ENOENT) {
            return std::unexpected(CredentialError{CredentialFault::NotFound, "no credentials"});
        }
        return std::unexpected(os_failure("open credential folder", errno));
    }
    auto sealed = read_file(folder.get(), file_name(target_name));
    if (!sealed) {
        return std::unexpected(std::move(sealed.error()));
    }
    auto plain = m_protect.dpapi_transform(*sealed, ProtectDirection::decrypt);
    if (!plain) {
        // A refused key says nothing about the file; any other failure is the file's own.
        const bool key_refused = plain.error().text == k_text_protect_key_unsafe;
        return std::unexpected(
            CredentialError{key_refused ? CredentialFault::Failed : CredentialFault::Unreadable,
                            plain.error().text});
    }
    auto secret = decode(*plain, target_name);
    // The plain form is wiped once decode has copied the secret out, on success and failure alike.
    secure_zero(*plain);
    if (!secret) {
        return std::unexpected(CredentialError{CredentialFault::Unreadable,
                                               "credential file of another target or format"});
    }
    return std::move(*secret);
}

CredentialResult<void> FileCredentialBackend::write(const std::string& target_name,
                                                    const std::string& user_name, ByteView secret) {
    if (!make_folder(m_folder)) {
        return std::unexpected(os_failure("create credential folder", errno));
    }
    const UniqueFd folder = open_folder(m_folder);
    if (!folder) {
        return std::unexpected(os_failure("open credential folder", errno));
    }
    Bytes plain = encode(target_name, user_name, secret);
    auto sealed = m_protect.dpapi_transform(plain, ProtectDirection::encrypt);
    // Wiped right after sealing, whether sealing worked or not.
    secure_zero(plain);
    if (!sealed) {
        return std::unexpected(failure(sealed.error().text));
    }

    const std::string name = file_name(target_name);
    // The random suffix with O_EXCL below means a temporary file never replaces an existing file,
    // and its name has the form is_write_leftover looks for.
    const std::string temporary = fmt::format("{}.{}.tmp", name, Uuid::new_v4().to_simple());
    UniqueFd fd(retry_eintr([&] {
        return ::openat(folder.get(), temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!fd) {
        return std::unexpected(os_failure("create credential file", errno));
    }
    // The new file must be on disk before it replaces the old one: a crash after the rename
    // must never leave an empty or partial credential in its place.
    if (!write_all(fd.get(), *sealed) || ::fsync(fd.get()) != 0) {
        // Saved first: closing and unlinking can change errno.
        const int error_number = errno;
        fd.reset();
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return std::unexpected(os_failure("write credential file", error_number));
    }
    // Closed before the rename so no descriptor of the written file stays open.
    fd.reset();
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        const int error_number = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return std::unexpected(os_failure("replace credential file", error_number));
    }
    // Flushing the folder makes the rename durable; on failure the new file is already in place.
    if (::fsync(folder.get()) != 0) {
        return std::unexpected(os_failure("flush credential folder", errno));
    }
    return {};
}

CredentialResult<UniqueFd> FileCredentialBackend::hold_across_processes() {
    if (!make_folder(m_folder)) {
        return std::unexpected(os_failure("create credential folder", errno));
    }
    const UniqueFd folder = open_folder(m_folder);
    if (!folder) {
        return std::unexpected(os_failure("open credential folder", errno));
    }
    auto lock = take_file_lock(folder.get(), k_lock_file_name);
    if (!lock) {
        return std::unexpected(os_failure("lock credential folder", lock.error()));
    }
    // Run only after the lock is held, so no other process's write is between its create and
    // rename.
    remove_write_leftovers(folder.get());
    return std::move(*lock);
}

bool FileCredentialBackend::sealed_with_lost_key(const std::string& target_name) {
    struct stat info {};
    // lstat refuses a symlink in place of the file before the path is handed to m_protect.
    return ::lstat(file_of(target_name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           m_protect.sealed_with_lost_key(file_of(target_name));
}

CredentialResult<void> FileCredentialBackend::remove(const std::string& target_name) {
    const UniqueFd folder = open_folder(m_folder);
    if (!folder) {
        if (errno == ENOENT) {
            return std::unexpected(CredentialError{CredentialFault::NotFound, "no credentials"});
        }
        return std::unexpected(os_failure("open credential folder", errno));
    }
    // The entry is removed by name in the opened folder; a missing file is NotFound.
    if (::unlinkat(folder.get(), file_name(target_name).c_str(), 0) != 0) {
        if (errno == ENOENT) {
            return std::unexpected(CredentialError{CredentialFault::NotFound, "no credential"});
        }
        return std::unexpected(os_failure("delete credential file", errno));
    }
    // Without flushing the folder, a crash could bring the deleted file back.
    if (::fsync(folder.get()) != 0) {
        return std::unexpected(os_failure("flush credential folder", errno));
    }
    return {};
}

std::expected<std::unique_ptr<CredentialBackend>, CredentialError> open_user_credential_backend() {
    auto data = app_data_dir();
    if (!data) {
        return std::unexpected(failure(data.error().text));
    }
    auto protect = UserProtect::current_user();
    if (!protect) {
        return std::unexpected(failure(protect.error().text));
    }
    // The credentials live in their own folder under the application's data folder.
    return std::make_unique<FileCredentialBackend>(*data / k_folder_name, std::move(*protect));
}

} // namespace orvane::platform
