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

// The most bytes that may be encrypted, and the largest blob that is ever decrypted.
inline constexpr std::size_t k_max_protect_input = 33'554'432;
inline constexpr std::size_t k_max_unprotect_input = 33'554'432 + 65'536;

enum class ProtectDirection { encrypt, decrypt };

// One user's key, kept in a folder of its own. The key is made on first use and read for each
// call, never held in memory between calls.
class UserProtect {
public:
    // The key in `key_folder` (created with mode 0700 when missing).
    explicit UserProtect(std::filesystem::path key_folder) : m_key_folder(std::move(key_folder)) {}

    // The current user's key folder, the program's per-user configuration folder.
    [[nodiscard]] static Result<UserProtect> current_user();

    // Encrypts or decrypts `bytes` into a new buffer. Empty input, more than 32 MiB to encrypt
    // or more than 32 MiB + 64 KiB to decrypt fail with the size text before any key is read;
    // every other failure (no key, a damaged blob, a blob made with another user's key) is the
    // single "cannot protect or read" text.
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
};

// `dpapi_transform` with the current user's key.
[[nodiscard]] Result<Bytes> dpapi_transform(ByteView bytes, ProtectDirection direction);

} // namespace orvane::platform
