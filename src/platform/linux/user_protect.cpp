// The current user's encryption on Linux: AES-256-GCM with a fresh 96-bit nonce per blob under
// a 32-byte key that belongs to the user alone (a 0600 file in a 0700 folder of the user's
// configuration). Blob: "OUP1", nonce, ciphertext, tag; the magic is authenticated too, so a
// blob of another format or version never decrypts.
#include "platform/user_protect.h"

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "support/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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

bool make_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    if (errno != ENOENT || !folder.has_parent_path() || folder.parent_path() == folder) {
        return false;
    }
    return make_folder(folder.parent_path()) &&
           (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
}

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

// Reads the key file; nothing when it is absent, not a plain file or not exactly one key long.
bool read_key(const std::filesystem::path& path, Key& key, bool& absent) {
    // A FIFO in the key's place must fail the read, not hang it while the caller holds a lock.
    auto opened = open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!opened) {
        absent = opened.error() == ENOENT;
        return false;
    }
    const UniqueFd fd = std::move(*opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_size != static_cast<off_t>(k_key_size)) {
        return false;
    }
    std::size_t filled = 0;
    while (filled < k_key_size) {
        const ssize_t count = retry_eintr(
            [&] { return ::read(fd.get(), key.bytes.data() + filled, k_key_size - filled); });
        if (count <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

// Writes a new random key under a name of its own and links it into place. The link fails when
// another process got there first, and then both use that process's key: no reader can ever
// see a half-written key, and two first starts agree on one key.
bool create_key(const std::filesystem::path& folder) {
    std::array<std::uint8_t, 8> suffix{};
    Key fresh;
    if (RAND_bytes(suffix.data(), suffix.size()) != 1 ||
        RAND_bytes(fresh.bytes.data(), fresh.bytes.size()) != 1) {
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
        write_all(fd.get(), fresh.bytes.data(), fresh.bytes.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    const bool linked =
        written &&
        (::link(temporary.c_str(), (folder / k_key_file_name).c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    if (!linked) {
        return false;
    }
    UniqueFd dir(
        retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    return dir && ::fsync(dir.get()) == 0;
}

bool load_or_create_key(const std::filesystem::path& folder, Key& key) {
    // A folder that could not be named must never turn into the working folder.
    if (!folder.is_absolute()) {
        return false;
    }
    const std::filesystem::path path = folder / k_key_file_name;
    bool absent = false;
    if (read_key(path, key, absent)) {
        return true;
    }
    if (!absent || !make_folder(folder) || !create_key(folder)) {
        return false;
    }
    return read_key(path, key, absent);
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

bool encrypt(const Key& key, ByteView plain, Bytes& blob) {
    blob.assign(k_overhead + plain.size(), 0);
    std::memcpy(blob.data(), k_magic.data(), k_magic.size());
    std::uint8_t* nonce = blob.data() + k_magic.size();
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

bool decrypt(const Key& key, ByteView blob, Bytes& plain) {
    if (blob.size() < k_overhead || std::memcmp(blob.data(), k_magic.data(), k_magic.size()) != 0) {
        return false;
    }
    const std::uint8_t* nonce = blob.data() + k_magic.size();
    const std::uint8_t* cipher = nonce + k_nonce_size;
    const std::size_t cipher_size = blob.size() - k_overhead;
    const std::uint8_t* tag = cipher + cipher_size;
    plain.assign(cipher_size, 0);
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
           EVP_DecryptUpdate(context.get(), plain.data(), &length, cipher,
                             static_cast<int>(cipher_size)) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, k_tag_size,
                               expected_tag.data()) == 1 &&
           EVP_DecryptFinal_ex(context.get(), plain.data() + length, &length) == 1;
}

} // namespace

Result<UserProtect> UserProtect::current_user() {
    auto folder = app_config_dir();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return UserProtect(std::move(*folder));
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
    if (!load_or_create_key(m_key_folder, key)) {
        return fail(k_text_protect_failed);
    }
    Bytes result;
    const bool done = direction == ProtectDirection::encrypt ? encrypt(key, bytes, result)
                                                             : decrypt(key, bytes, result);
    if (!done) {
        // Whatever a failed decryption produced must not linger.
        secure_zero(result);
        return fail(k_text_protect_failed);
    }
    return result;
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
