// The current user's encryption on Linux: AES-256-GCM with a fresh 96-bit nonce per blob under
// a 32-byte key that belongs to the user alone (a 0600 file beside the data it protects, in the
// 0700 application-data folder). Blob: "OUP1", nonce, ciphertext, tag; the magic is
// authenticated too, so a blob of another format or version never decrypts.
//
// The key is state, not configuration: kept where "reset the settings" does not reach it. A key
// made while files sealed with an earlier one lie beside it leaves a mark, so that those files
// read as lost with their key, not as another user's.
#include "platform/user_protect.h"

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "support/hash.h"
#include "support/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform {
namespace {

constexpr char k_key_file_name[] = "user-protect.key";
constexpr std::string_view k_magic = "OUP1";
constexpr std::size_t k_key_size = 32;
constexpr std::size_t k_nonce_size = 12;
constexpr std::size_t k_tag_size = 16;
constexpr std::size_t k_overhead = k_magic.size() + k_nonce_size + k_tag_size;

// The key, wiped from memory when it goes out of scope.
struct Key {
    std::array<std::uint8_t, k_key_size> bytes{};
    ~Key() { secure_zero(bytes.data(), bytes.size()); }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr char k_lost_mark_name[] = "user-protect.key-lost";
constexpr char k_making_lock_name[] = "user-protect.lock";
constexpr char k_set_aside_prefix[] = "user-protect.key.refused-";
constexpr char k_credentials_folder[] = "credentials";

enum class KeyRead { ok, absent, unsafe, failed };

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retry_eintr([&] { return ::write(fd, data, size); });
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads a key file. Anything but a plain file of this user's, closed to everyone else and one
// key long is refused: a key others could read no longer protects anything, and a FIFO in its
// place must fail the read, not hang it while the caller holds a lock.
KeyRead read_key(const std::filesystem::path& path, Key& key) {
    auto opened = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!opened) {
        return opened.error() == ENOENT ? KeyRead::absent : KeyRead::unsafe;
    }
    const UniqueFd fd = std::move(*opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return KeyRead::failed;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0 ||
        info.st_size != static_cast<off_t>(k_key_size)) {
        return KeyRead::unsafe;
    }
    std::size_t filled = 0;
    while (filled < k_key_size) {
        const ssize_t count = retry_eintr(
            [&] { return ::read(fd.get(), key.bytes.data() + filled, k_key_size - filled); });
        if (count <= 0) {
            return KeyRead::failed;
        }
        filled += static_cast<std::size_t>(count);
    }
    return KeyRead::ok;
}

bool sync_folder(const std::filesystem::path& folder) {
    UniqueFd dir(
        retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    return dir && ::fsync(dir.get()) == 0;
}

// Writes `key` under a name of its own and links it into place. The link fails when another
// process got there first, and then both use that process's key: no reader can ever see a
// half-written key, and two first starts agree on one key.
bool install_key(const std::filesystem::path& folder, const Key& key) {
    std::array<std::uint8_t, 8> suffix{};
    if (RAND_bytes(suffix.data(), suffix.size()) != 1) {
        return false;
    }
    const std::filesystem::path temporary =
        folder / (std::string(k_key_file_name) + "." + hex_lower(suffix) + ".tmp");
    UniqueFd fd(retry_eintr([&] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    }));
    if (!fd) {
        return false;
    }
    const bool written =
        write_all(fd.get(), key.bytes.data(), key.bytes.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    const bool linked =
        written &&
        (::link(temporary.c_str(), (folder / k_key_file_name).c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    return linked && sync_folder(folder);
}

bool has_suffix(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.ends_with(suffix);
}

// The largest file that can hold a sealed blob the program reads back: the biggest blob behind
// a short header. Anything larger was never one of ours, and is never read to be named.
constexpr off_t k_max_sealed_file_size = static_cast<off_t>(k_max_unprotect_input) + 65'536;

// The SHA-256 of a sealed file's bytes, in lower-case hex, when it is a plain file of at most
// the largest sealed size and reads whole.
std::optional<std::string> content_digest(const std::filesystem::path& path) {
    auto opened = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!opened) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0 || info.st_size > k_max_sealed_file_size) {
        return std::nullopt;
    }
    Sha256 digest;
    std::array<std::uint8_t, 65'536> block{};
    off_t total = 0;
    for (;;) {
        const ssize_t count =
            retry_eintr([&] { return ::read(opened->get(), block.data(), block.size()); });
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        total += count;
        if (total > k_max_sealed_file_size) {
            return std::nullopt;
        }
        digest.update(ByteView(block.data(), static_cast<std::size_t>(count)));
    }
    return hex_lower(digest.finish());
}

// A sealed file by its place and by what it holds: its name in the key's folder, its size and
// the digest of its bytes. Every seal draws a fresh nonce, so a file sealed again under the
// same name is never the one that was lost, while a copy of the folder (`cp -a`, a restore
// from a backup, a move to another file system) keeps all three.
//
// Marks of the first version named a file by device, inode, size and time instead, which no
// copy keeps; they are still read (`digest` empty), and turned into the second version while
// their files are still in place.
struct SealedFile {
    std::string name; // relative to the key's folder
    std::int64_t size = 0;
    std::string digest;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
};

// The file under `name` as it is now, by its place only (no digest yet: reading the bytes is
// left to the one comparison that needs it).
std::optional<SealedFile> sealed_file(const std::filesystem::path& folder, std::string name) {
    struct stat info {};
    if (::lstat((folder / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return SealedFile{.name = std::move(name),
                      .size = static_cast<std::int64_t>(info.st_size),
                      .digest = {},
                      .device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// The files sealed with the key that the program reads back: the protected store, the
// emergency catalog and the credentials. Recovery copies are only ever written, never opened,
// so a lost key costs them nothing.
bool is_read_back(std::string_view name) {
    return has_suffix(name, ".dpapi") && !name.starts_with("student-cache-recovery-");
}

// A listed name names one of our sealed files, nothing outside the folder.
bool is_listable_name(std::string_view name) {
    if (name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        name.find('\n') != std::string_view::npos) {
        return false;
    }
    const std::string credentials = std::string(k_credentials_folder) + "/";
    if (name.starts_with(credentials)) {
        name.remove_prefix(credentials.size());
        return has_suffix(name, ".cred") && name.find('/') == std::string_view::npos;
    }
    return is_read_back(name) && name.find('/') == std::string_view::npos;
}

std::vector<SealedFile> sealed_files(const std::filesystem::path& folder) {
    std::vector<SealedFile> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().native();
        if (is_listable_name(name)) {
            if (auto file = sealed_file(folder, name)) {
                found.push_back(std::move(*file));
            }
        }
    }
    for (const auto& entry :
         std::filesystem::directory_iterator(folder / k_credentials_folder, error)) {
        const std::string name = entry.path().filename().native();
        const std::string listed = std::string(k_credentials_folder) + "/" + name;
        if (is_listable_name(listed)) {
            if (auto file = sealed_file(folder, listed)) {
                found.push_back(std::move(*file));
            }
        }
    }
    return found;
}

// The mark lists the files that were sealed when the key was lost, one a line after its
// first: "<size> <sha-256> <name>". The first version's lines were
// "<device> <inode> <size> <seconds> <nanoseconds> <name>".
constexpr std::string_view k_lost_mark_header = "orvane-key-lost 2\n";
constexpr std::string_view k_lost_mark_header_v1 = "orvane-key-lost 1\n";
constexpr off_t k_max_lost_mark_size = 1 << 20;
constexpr std::size_t k_digest_hex_size = 64;

bool is_digest_text(std::string_view text) {
    return text.size() == k_digest_hex_size &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string lost_mark_text(const std::vector<SealedFile>& files) {
    std::string text(k_lost_mark_header);
    for (const SealedFile& file : files) {
        text += std::to_string(file.size) + ' ' + file.digest + ' ' + file.name + '\n';
    }
    return text;
}

std::optional<std::vector<SealedFile>> parse_lost_mark(std::string_view text) {
    const bool first_version = text.starts_with(k_lost_mark_header_v1);
    if (!first_version && !text.starts_with(k_lost_mark_header)) {
        return std::nullopt;
    }
    text.remove_prefix(k_lost_mark_header.size());
    std::vector<SealedFile> files;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::istringstream line{std::string(text.substr(0, end))};
        text.remove_prefix(end + 1);
        SealedFile file;
        const bool numbers =
            first_version ? static_cast<bool>(line >> file.device >> file.inode >> file.size >>
                                              file.modified_seconds >> file.modified_nanoseconds)
                          : static_cast<bool>(line >> file.size >> file.digest);
        if (!numbers || (!first_version && !is_digest_text(file.digest)) || line.get() != ' ' ||
            !std::getline(line, file.name) || !is_listable_name(file.name)) {
            return std::nullopt;
        }
        files.push_back(std::move(file));
    }
    return files;
}

// The files a mark names. A mark without a list (an earlier version's, or one that is not a
// plain file of ours) stands for every sealed file not newer than itself: those were there
// when the key was lost, and anything sealed with the new key came after it.
std::vector<SealedFile> files_in_lost_mark(const std::filesystem::path& folder) {
    const std::filesystem::path mark = folder / k_lost_mark_name;
    if (auto opened = open_regular_file(AT_FDCWD, mark.c_str(), O_RDONLY)) {
        struct stat info {};
        if (::fstat(opened->get(), &info) == 0 && info.st_size <= k_max_lost_mark_size) {
            std::string text(static_cast<std::size_t>(info.st_size), '\0');
            std::size_t filled = 0;
            while (filled < text.size()) {
                const ssize_t count = retry_eintr([&] {
                    return ::read(opened->get(), text.data() + filled, text.size() - filled);
                });
                if (count <= 0) {
                    break;
                }
                filled += static_cast<std::size_t>(count);
            }
            text.resize(filled);
            if (auto files = parse_lost_mark(text)) {
                return std::move(*files);
            }
        }
    }
    struct stat info {};
    if (::lstat(mark.c_str(), &info) != 0) {
        return {};
    }
    std::vector<SealedFile> files = sealed_files(folder);
    std::erase_if(files, [&](const SealedFile& file) {
        return file.modified_seconds > info.st_mtim.tv_sec ||
               (file.modified_seconds == info.st_mtim.tv_sec &&
                file.modified_nanoseconds > info.st_mtim.tv_nsec);
    });
    return files;
}

bool same_place(const SealedFile& one, const SealedFile& other) {
    return one.name == other.name && one.device == other.device && one.inode == other.inode &&
           one.size == other.size && one.modified_seconds == other.modified_seconds &&
           one.modified_nanoseconds == other.modified_nanoseconds;
}

// Whether `file` is still there as it was listed: the same bytes under its name, or, for a
// file listed by its place, the same file in that place.
bool still_there(const std::filesystem::path& folder, const SealedFile& file) {
    const auto now = sealed_file(folder, file.name);
    if (!now || now->size != file.size) {
        return false;
    }
    if (file.digest.empty()) {
        return same_place(*now, file);
    }
    return content_digest(folder / file.name) == file.digest;
}

// `files` as a mark names them, each with the digest of its bytes; a file that changed while
// it was read, or that cannot be read whole, is left out.
std::vector<SealedFile> with_digests(const std::filesystem::path& folder,
                                     std::vector<SealedFile> files) {
    std::erase_if(files, [&](SealedFile& file) {
        auto digest = content_digest(folder / file.name);
        const auto after = sealed_file(folder, file.name);
        if (!digest || !after || !same_place(*after, file)) {
            return true;
        }
        file.digest = std::move(*digest);
        return false;
    });
    return files;
}

// Written beside and renamed into place, never opened under its own name for writing: a FIFO
// planted there would hold the open (and the locks around it) for good.
bool mark_key_lost(const std::filesystem::path& folder, const std::vector<SealedFile>& files) {
    std::array<std::uint8_t, 8> suffix{};
    if (RAND_bytes(suffix.data(), suffix.size()) != 1) {
        return false;
    }
    const std::filesystem::path temporary =
        folder / (std::string(k_lost_mark_name) + "." + hex_lower(suffix) + ".tmp");
    UniqueFd fd(retry_eintr([&] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    }));
    if (!fd) {
        return false;
    }
    const std::string text = lost_mark_text(files);
    const bool written =
        write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
        ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), (folder / k_lost_mark_name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return sync_folder(folder);
}

KeyRead load_or_create_key(const std::filesystem::path& folder,
                           const std::filesystem::path& earlier, Key& key) {
    // A folder that could not be named must never turn into the working folder.
    if (!folder.is_absolute() || !make_private_folder(folder)) {
        return KeyRead::failed;
    }
    const std::filesystem::path path = folder / k_key_file_name;
    if (const KeyRead read = read_key(path, key); read != KeyRead::absent) {
        return read;
    }
    // One process at a time takes a key over or makes one: another start doing the same must
    // not take our take-over for a lost key, or the reverse.
    const UniqueFd folder_fd(
        retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    auto making = folder_fd ? take_file_lock(folder_fd.get(), k_making_lock_name)
                            : std::expected<UniqueFd, int>(std::unexpected(errno));
    if (!making) {
        return KeyRead::failed;
    }
    if (const KeyRead read = read_key(path, key); read != KeyRead::absent) {
        return read;
    }
    if (earlier.is_absolute() && earlier != folder) {
        const std::filesystem::path earlier_path = earlier / k_key_file_name;
        const KeyRead read = read_key(earlier_path, key);
        if (read == KeyRead::ok) {
            // Taken over once: linked in beside the data first, then removed from the old
            // place, so a crash in between leaves a copy in either place, never none.
            if (!install_key(folder, key)) {
                return KeyRead::failed;
            }
            ::unlink(earlier_path.c_str());
            (void)sync_folder(earlier);
            return read_key(path, key);
        }
        if (read != KeyRead::absent) {
            return read;
        }
    }
    // The mark goes down before the new key, so a crash between them still leaves the loss
    // known to the next start.
    if (const auto sealed = with_digests(folder, sealed_files(folder));
        !sealed.empty() && !mark_key_lost(folder, sealed)) {
        return KeyRead::failed;
    }
    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), fresh.bytes.size()) != 1 || !install_key(folder, fresh)) {
        return KeyRead::failed;
    }
    return read_key(path, key);
}

Result<void> key_failure(KeyRead read) {
    return fail(read == KeyRead::unsafe ? k_text_protect_key_unsafe : k_text_protect_failed);
}

std::size_t default_bound(ProtectDirection direction) {
    return direction == ProtectDirection::encrypt ? k_max_protect_input : k_max_unprotect_input;
}

Result<void> check_bounds(ByteView bytes, std::size_t max_input) {
    if (bytes.empty() || bytes.size() > max_input) {
        return fail(k_text_protect_size_invalid);
    }
    return {};
}

std::size_t blob_size(std::size_t plain_size) {
    return k_overhead + plain_size;
}

// Writes the blob of `plain` at `blob` (blob_size(plain.size()) bytes).
bool encrypt(const Key& key, ByteView plain, std::uint8_t* blob) {
    std::memcpy(blob, k_magic.data(), k_magic.size());
    std::uint8_t* nonce = blob + k_magic.size();
    std::uint8_t* cipher = nonce + k_nonce_size;
    std::uint8_t* tag = cipher + plain.size();
    if (RAND_bytes(nonce, k_nonce_size) != 1) {
        return false;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    return context &&
           EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) ==
               1 &&
           EVP_EncryptUpdate(context.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char*>(k_magic.data()),
                             static_cast<int>(k_magic.size())) == 1 &&
           EVP_EncryptUpdate(context.get(), cipher, &length, plain.data(),
                             static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(context.get(), cipher + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, k_tag_size, tag) == 1;
}

// The plaintext's size of a blob, when it is long enough and of this format.
std::optional<std::size_t> plain_size(ByteView blob) {
    if (blob.size() < k_overhead || std::memcmp(blob.data(), k_magic.data(), k_magic.size()) != 0) {
        return std::nullopt;
    }
    return blob.size() - k_overhead;
}

// Writes the plaintext of `blob` at `plain` (plain_size(blob) bytes).
bool decrypt(const Key& key, ByteView blob, std::uint8_t* plain) {
    const std::uint8_t* nonce = blob.data() + k_magic.size();
    const std::uint8_t* cipher = nonce + k_nonce_size;
    const std::size_t cipher_size = blob.size() - k_overhead;
    const std::uint8_t* tag = cipher + cipher_size;
    std::array<std::uint8_t, k_tag_size> expected_tag{};
    std::memcpy(expected_tag.data(), tag, k_tag_size);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    return context &&
           EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) ==
               1 &&
           EVP_DecryptUpdate(context.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char*>(k_magic.data()),
                             static_cast<int>(k_magic.size())) == 1 &&
           EVP_DecryptUpdate(context.get(), plain, &length, cipher,
                             static_cast<int>(cipher_size)) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, k_tag_size,
                               expected_tag.data()) == 1 &&
           EVP_DecryptFinal_ex(context.get(), plain + length, &length) == 1;
}

} // namespace

Result<UserProtect> UserProtect::current_user() {
    auto folder = app_data_dir();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto earlier = app_config_dir();
    return UserProtect(std::move(*folder), earlier ? std::move(*earlier) : std::filesystem::path());
}

namespace {

// Whether anything a loss mark lists is still there as it was; a mark with nothing left is
// ended, so that a file that comes later and does not open (another user's) is never taken
// for one sealed with the lost key.
bool lost_files_left(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat((folder / k_lost_mark_name).c_str(), &info) != 0) {
        return false;
    }
    // Ordered with the making of a key, which may write a new mark.
    const UniqueFd folder_fd(
        retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    auto making = folder_fd ? take_file_lock(folder_fd.get(), k_making_lock_name)
                            : std::expected<UniqueFd, int>(std::unexpected(errno));
    if (!making) {
        return true; // not known to be over
    }
    std::vector<SealedFile> left = files_in_lost_mark(folder);
    std::erase_if(left, [&](const SealedFile& file) { return !still_there(folder, file); });
    if (!left.empty()) {
        // A mark that names its files by their place is named anew by their bytes while they
        // are still in place, so that a later copy of the folder keeps the loss.
        if (std::ranges::any_of(left, [](const SealedFile& file) { return file.digest.empty(); })) {
            if (auto named = with_digests(folder, std::move(left)); !named.empty()) {
                (void)mark_key_lost(folder, named);
            }
        }
        return true;
    }
    if (::unlink((folder / k_lost_mark_name).c_str()) == 0) {
        (void)sync_folder(folder);
    }
    return false;
}

bool same_folder(const std::filesystem::path& one, const std::filesystem::path& other) {
    struct stat first {};
    struct stat second {};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
           S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// `file` relative to the key's folder, when it lies in one of the places sealed files are
// kept (the same folders by identity, however their paths are spelled).
std::optional<std::string> name_in_folder(const std::filesystem::path& folder,
                                          const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    const std::string name = file.filename().native();
    if (same_folder(parent, folder)) {
        return name;
    }
    if (same_folder(parent, folder / k_credentials_folder)) {
        return std::string(k_credentials_folder) + "/" + name;
    }
    return std::nullopt;
}

} // namespace

KeyState UserProtect::key_state() const {
    Key key;
    const KeyRead read = load_or_create_key(m_key_folder, m_earlier_folder, key);
    if (read == KeyRead::unsafe) {
        return KeyState::unsafe;
    }
    if (read == KeyRead::ok && lost_files_left(m_key_folder)) {
        return KeyState::lost;
    }
    return KeyState::usable;
}

bool UserProtect::sealed_with_lost_key(const std::filesystem::path& file) const {
    switch (key_state()) {
    case KeyState::unsafe:
        return true;
    case KeyState::usable:
        return false;
    case KeyState::lost:
        break;
    }
    const auto name = name_in_folder(m_key_folder, file);
    if (!name) {
        return false;
    }
    for (const SealedFile& listed : files_in_lost_mark(m_key_folder)) {
        if (listed.name == *name && still_there(m_key_folder, listed)) {
            return true;
        }
    }
    return false;
}

Result<void> UserProtect::set_aside_unsafe_key() const {
    Key key;
    for (const auto& folder : {m_key_folder, m_earlier_folder}) {
        if (!folder.is_absolute()) {
            continue;
        }
        const std::filesystem::path path = folder / k_key_file_name;
        if (read_key(path, key) != KeyRead::unsafe) {
            continue;
        }
        std::array<std::uint8_t, 8> suffix{};
        if (RAND_bytes(suffix.data(), suffix.size()) != 1) {
            return fail(k_text_protect_failed);
        }
        // A key kept because whoever can vouch for it may still read its files is closed to
        // everyone else first; a link or a FIFO in its place is renamed as it is.
        if (auto opened = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY)) {
            (void)::fchmod(opened->get(), 0600);
        }
        // Renamed, not deleted: whoever can vouch for the old key may still read its files.
        const std::filesystem::path aside =
            folder / (std::string(k_set_aside_prefix) + hex_lower(suffix));
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            return fail(k_text_protect_failed);
        }
        (void)sync_folder(folder);
    }
    if (const KeyRead read = load_or_create_key(m_key_folder, m_earlier_folder, key);
        read != KeyRead::ok) {
        return key_failure(read);
    }
    return {};
}

Result<Bytes> UserProtect::dpapi_transform(ByteView bytes, ProtectDirection direction) const {
    return dpapi_transform(bytes, direction, default_bound(direction));
}

Result<Bytes> UserProtect::dpapi_transform(ByteView bytes, ProtectDirection direction,
                                           std::size_t max_input) const {
    if (auto bounds = check_bounds(bytes, max_input); !bounds) {
        return std::unexpected(bounds.error());
    }
    Key key;
    if (const KeyRead read = load_or_create_key(m_key_folder, m_earlier_folder, key);
        read != KeyRead::ok) {
        return std::unexpected(key_failure(read).error());
    }
    Bytes result;
    if (direction == ProtectDirection::encrypt) {
        result.resize(blob_size(bytes.size()));
        if (!encrypt(key, bytes, result.data())) {
            return fail(k_text_protect_failed);
        }
        return result;
    }
    const auto size = plain_size(bytes);
    if (!size) {
        return fail(k_text_protect_failed);
    }
    result.resize(*size);
    if (!decrypt(key, bytes, result.data())) {
        // Whatever a failed decryption produced must not linger.
        secure_zero(result);
        return fail(k_text_protect_failed);
    }
    return result;
}

Result<void> UserProtect::encrypt_after_prefix(ByteView plain, BigBytes& out,
                                               std::size_t prefix) const {
    if (auto bounds = check_bounds(plain, k_max_protect_input); !bounds) {
        return std::unexpected(bounds.error());
    }
    Key key;
    if (const KeyRead read = load_or_create_key(m_key_folder, m_earlier_folder, key);
        read != KeyRead::ok) {
        return std::unexpected(key_failure(read).error());
    }
    out.resize(prefix + blob_size(plain.size()));
    if (!encrypt(key, plain, out.data() + prefix)) {
        return fail(k_text_protect_failed);
    }
    return {};
}

Result<void> UserProtect::decrypt_into(ByteView blob, std::string& plain) const {
    secure_zero(plain);
    plain.clear();
    if (auto bounds = check_bounds(blob, k_max_unprotect_input); !bounds) {
        return std::unexpected(bounds.error());
    }
    Key key;
    if (const KeyRead read = load_or_create_key(m_key_folder, m_earlier_folder, key);
        read != KeyRead::ok) {
        return std::unexpected(key_failure(read).error());
    }
    const auto size = plain_size(blob);
    if (!size) {
        return fail(k_text_protect_failed);
    }
    bool done = false;
    // Written in place: the text is not zero-filled first only to be overwritten. (The length
    // handed back is ours: g++ 12's library passes the capacity, not the length asked for.)
    plain.resize_and_overwrite(*size, [&](char* data, std::size_t) {
        done = decrypt(key, blob, reinterpret_cast<std::uint8_t*>(data));
        return *size;
    });
    if (!done) {
        secure_zero(plain);
        plain.clear();
        return fail(k_text_protect_failed);
    }
    return {};
}

Result<Bytes> dpapi_transform(ByteView bytes, ProtectDirection direction) {
    if (auto bounds = check_bounds(bytes, default_bound(direction)); !bounds) {
        return std::unexpected(bounds.error());
    }
    auto user = UserProtect::current_user();
    if (!user) {
        return fail(k_text_protect_failed);
    }
    return user->dpapi_transform(bytes, direction);
}

} // namespace orvane::platform
