/*
 * Parses minisign public-key and signature texts into fixed-size fields and verifies a signature
 * against data with OpenSSL's Ed25519. split_lines feeds both parsers. Each parser checks the line
 * count, the comment prefixes, the decoded length and the two algorithm bytes before slicing
 * fields out with take. verify compares key ids, checks the signature over the data or over its
 * BLAKE2b-512 digest, then checks the global signature over the signature bytes followed by the
 * trusted comment.
 */
#include "update/minisign.h"

#include "support/base64.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <vector>

namespace orvane::update::minisign {
namespace {

// A decoded key line holds two algorithm bytes, the eight-byte key id and the 32-byte key, 42
// bytes in all. A signature line has a 64-byte signature in place of the key, 74 bytes.
constexpr std::size_t k_key_bytes = 2 + 8 + 32;
constexpr std::size_t k_signature_bytes = 2 + 8 + 64;

// Only "Ed" and "ED" are known. Any other pair, such as "ed", gives nullopt and the parsers reject
// the text.
std::optional<Algorithm> algorithm_of(std::uint8_t first, std::uint8_t second) {
    if (first != 'E') {
        return std::nullopt;
    }
    if (second == 'd') {
        return Algorithm::legacy;
    }
    if (second == 'D') {
        return Algorithm::prehashed;
    }
    return std::nullopt;
}

// Copies N bytes starting at offset with no bounds check, so callers check the decoded length
// first.
template <std::size_t N>
std::array<std::uint8_t, N> take(const Bytes& bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Ed25519 is verified in one shot: the init passes no digest, and EVP_DigestVerify takes the whole
// message. Any OpenSSL failure, including a key it cannot load, counts as not verified.
bool ed25519_verify(const Ed25519Key& key, const Ed25519Signature& signature, ByteView message) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) {
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // OpenSSL wants a non-null pointer even for an empty message.
    static const std::uint8_t empty = 0;
    const std::uint8_t* data = message.empty() ? &empty : message.data();
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data,
                            message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(ByteView data) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

} // namespace

// Example: "a\r\nb\n" gives "a" and "b". "a\n\n" gives "a" and an empty line, so a blank line
// after the last line changes the count the parsers check. "a\r" keeps its carriage return because
// no line feed follows it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 2) {
        return fail("minisign public key: not two lines");
    }
    if (!lines[0].starts_with(k_untrusted_prefix)) {
        return fail("minisign public key: no untrusted comment");
    }
    const auto bytes = base64_decode(lines[1]);
    if (!bytes || bytes->size() != k_key_bytes) {
        return fail("minisign public key: malformed key line");
    }
    const auto algorithm = algorithm_of((*bytes)[0], (*bytes)[1]);
    if (!algorithm) {
        return fail("minisign public key: unknown algorithm");
    }
    PublicKey key;
    key.algorithm = *algorithm;
    // Bytes 0 and 1 were the algorithm, so the id is bytes 2 to 9 and the key is bytes 10 to 41.
    key.key_id = take<8>(*bytes, 2);
    key.key = take<32>(*bytes, 10);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 4) {
        return fail("minisign signature: not four lines");
    }
    if (!lines[0].starts_with(k_untrusted_prefix)) {
        return fail("minisign signature: no untrusted comment");
    }
    const auto bytes = base64_decode(lines[1]);
    if (!bytes || bytes->size() != k_signature_bytes) {
        return fail("minisign signature: malformed signature line");
    }
    const auto algorithm = algorithm_of((*bytes)[0], (*bytes)[1]);
    if (!algorithm) {
        return fail("minisign signature: unknown algorithm");
    }
    if (!lines[2].starts_with(k_trusted_prefix)) {
        return fail("minisign signature: no trusted comment");
    }
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        return fail("minisign signature: malformed global signature");
    }
    Signature signature;
    signature.algorithm = *algorithm;
    signature.key_id = take<8>(*bytes, 2);
    signature.signature = take<64>(*bytes, 10);
    // The comment is kept exactly as it appears on the line, minus its prefix, because verify
    // checks a signature over these bytes.
    signature.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));
    signature.global_signature = take<64>(*global, 0);
    return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, ByteView data,
                    LegacySignatures legacy) {
    // Checked first, so a signature from another key fails with its own message before any
    // cryptography runs.
    if (signature.key_id != key.key_id) {
        return fail("minisign: the signature was made with another key");
    }
    bool valid = false;
    if (signature.algorithm == Algorithm::prehashed) {
        const auto digest = blake2b512(data);
        valid = digest && ed25519_verify(key.key, signature.signature, *digest);
    } else {
        // Legacy signatures cover the raw data. They are rejected before any check when the caller
        // refuses them.
        if (legacy == LegacySignatures::refused) {
            return fail("minisign: legacy signatures are not accepted");
        }
        valid = ed25519_verify(key.key, signature.signature, data);
    }
    if (!valid) {
        return fail("minisign: signature verification failed");
    }
    // The global signature binds the trusted comment to the signature, so the comment cannot
    // be swapped under a valid signature.
    Bytes signed_comment(signature.signature.begin(), signature.signature.end());
    const auto comment = as_bytes(signature.trusted_comment);
    // The global message is the 64 signature bytes directly followed by the comment's bytes, with
    // no separator.
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, signed_comment)) {
        return fail("minisign: trusted comment signature verification failed");
    }
    return {};
}

} // namespace orvane::update::minisign
