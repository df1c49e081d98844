// Encryption of data for the current user: what the program keeps private on disk (the web
// interface's protected store and its recovery copies, the emergency catalog) passes through
// `dpapi_transform` and nothing else. A blob made for one user cannot be read by another, and
// nothing beyond the user's own key is needed to read it back.
#pragma once

#include "support/big_buffer.h"
#include "support/bytes.h"
#include "support/result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvane::platform {

inline constexpr char k_text_protect_size_invalid[] = "本机隐私缓存大小无效。";
inline constexpr char k_text_protect_failed[] = "Windows 无法保护或读取本机隐私缓存。";
// The key file is a link, not a plain file, not the user's own or open to other users: it is
// never used as it is.
inline constexpr char k_text_protect_key_unsafe[] = "本机加密密钥文件不安全，已停止使用。";

// What the key of a folder is fit for.
enum class KeyState {
    usable, // present and safe, or not made yet with nothing sealed beside it
    lost,   // made after files sealed with an earlier key were there, and some still are
    unsafe, // present but refused (see k_text_protect_key_unsafe)
};

// The most bytes that may be encrypted, and the largest blob that is ever decrypted.
inline constexpr std::size_t k_max_protect_input = 33'554'432;
inline constexpr std::size_t k_max_unprotect_input = 33'554'432 + 65'536;

enum class ProtectDirection { encrypt, decrypt };

// One user's key, kept in a folder of its own. The key is made on first use and read for each
// call, never held in memory between calls.
class UserProtect {
public:
    // The key in `key_folder` (created with mode 0700 when missing). A key found in
    // `earlier_folder` while `key_folder` has none is taken over once.
    explicit UserProtect(std::filesystem::path key_folder,
                         std::filesystem::path earlier_folder = {})
        : m_key_folder(std::move(key_folder)), m_earlier_folder(std::move(earlier_folder)) {}

    // The current user's key, beside the data it protects in the application-data folder;
    // the configuration folder is where earlier versions kept it.
    [[nodiscard]] static Result<UserProtect> current_user();

    // The state of the key as it is on disk now (a key not made yet is made first, so that
    // a loss is noticed before anything new is sealed). A loss ends by itself once none of the
    // files sealed before it is left as it was.
    KeyState key_state() const;

    // Whether `file` (a sealed file in the key's folder or its "credentials" folder) can never
    // be opened with the key in use: the key is refused, or the file was there, as it is now,
    // when the key was lost. A file that came later and does not open is damaged or another
    // user's, never lost.
    [[nodiscard]] bool sealed_with_lost_key(const std::filesystem::path& file) const;

    // After the user confirmed starting over: a refused key is set aside (renamed, never
    // deleted, and closed to other users) so that a new one is made, which makes what it
    // sealed "lost"; nothing happens to a usable key.
    [[nodiscard]] Result<void> set_aside_unsafe_key() const;

    // Encrypts or decrypts `bytes` into a new buffer. Empty input, more than 32 MiB to encrypt
    // or more than 32 MiB + 64 KiB to decrypt fail with the size text before any key is read;
    // a refused key file fails with the unsafe-key text; every other failure (a damaged blob, a
    // blob made with another user's or a lost key) is the single "cannot protect or read" text.
    [[nodiscard]] Result<Bytes> dpapi_transform(ByteView bytes, ProtectDirection direction) const;

    // The same with a bound of the caller's own for the input (still never empty), for data
    // that is only ever written, never decrypted by the program (recovery copies of whole
    // damaged files, which may be larger than a document).
    [[nodiscard]] Result<Bytes> dpapi_transform(ByteView bytes, ProtectDirection direction,
                                                std::size_t max_input) const;

    // Encrypts `plain` into `out` after its first `prefix` bytes, which stay as they are: a
    // file's header goes in front of the blob without copying the blob behind it. `out` ends
    // prefix + blob long. The same bounds and texts as `dpapi_transform`.
    [[nodiscard]] Result<void> encrypt_after_prefix(ByteView plain, BigBytes& out,
                                                    std::size_t prefix) const;

    // Decrypts `blob` into `plain`, replacing what it held. On failure `plain` is wiped and
    // empty. The same bounds and texts as `dpapi_transform`.
    [[nodiscard]] Result<void> decrypt_into(ByteView blob, std::string& plain) const;

    const std::filesystem::path& key_folder() const { return m_key_folder; }

private:
    std::filesystem::path m_key_folder;
    std::filesystem::path m_earlier_folder;
};

// `dpapi_transform` with the current user's key.
[[nodiscard]] Result<Bytes> dpapi_transform(ByteView bytes, ProtectDirection direction);

} // namespace orvane::platform
