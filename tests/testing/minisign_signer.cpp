/*
 * Signs with an Ed25519 key that OpenSSL rebuilds from the kept 32-byte seed at each signing; the
 * public key is derived once, at construction. A public-key text is a comment line followed by
 * base64 of the algorithm bytes, the key id and the public key. A signature text has four lines:
 * the untrusted comment; base64 of the algorithm tag, key id and signature; the trusted comment;
 * and base64 of a global signature over the signature bytes followed by a comment. The base64
 * variants encode the whole text once more.
 */
#include "testing/minisign_signer.h"

#include "support/base64.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace orvane::testing {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey private_key(const std::array<std::uint8_t, 32>& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) {
        throw std::runtime_error("EVP_PKEY_new_raw_private_key failed");
    }
    return key;
}

Bytes blake2b512(ByteView data) {
    Bytes digest(64);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
        1) {
        throw std::runtime_error("BLAKE2b-512 failed");
    }
    return digest;
}

void append(Bytes& out, ByteView more) {
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace

// Draws a random seed and key id, then takes the key pair that the seeded constructor derives;
// throws if randomness fails.
MinisignSigner::MinisignSigner() {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 8> key_id{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1 ||
        RAND_bytes(key_id.data(), static_cast<int>(key_id.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    *this = MinisignSigner(seed, key_id);
}

MinisignSigner::MinisignSigner(const std::array<std::uint8_t, 32>& seed,
                               const std::array<std::uint8_t, 8>& key_id)
    : m_seed(seed), m_key_id(key_id) {
    const Pkey key = private_key(m_seed);
    std::size_t length = m_public.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), m_public.data(), &length) != 1) {
        throw std::runtime_error("EVP_PKEY_get_raw_public_key failed");
    }
}

// Same seed and public key, so signatures still verify against the key while the key id written in
// them differs.
MinisignSigner MinisignSigner::with_key_id(const std::array<std::uint8_t, 8>& key_id) const {
    MinisignSigner copy = *this;
    copy.m_key_id = key_id;
    return copy;
}

std::string MinisignSigner::public_key_text(const KeyTextOptions& options) const {
    Bytes line(options.algorithm.begin(), options.algorithm.end());
    append(line, m_key_id);
    append(line, m_public);
    return options.comment + options.line_end + base64_encode(line) +
           (options.final_line_end ? options.line_end : "");
}

std::string MinisignSigner::public_key_base64(const KeyTextOptions& options) const {
    return base64_encode(as_bytes(public_key_text(options)));
}

std::array<std::uint8_t, 64> MinisignSigner::ed25519_sign(ByteView message) const {
    const Pkey key = private_key(m_seed);
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> signature{};
    std::size_t length = signature.size();
    // An empty message is passed as the address of this byte with length zero, never as the empty
    // view's data pointer.
    static const std::uint8_t empty = 0;
    // No digest is named: Ed25519 in EVP signs the whole message in the single EVP_DigestSign
    // call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       message.empty() ? &empty : message.data(), message.size()) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

std::string MinisignSigner::sign(ByteView data, const SignatureOptions& options) const {
    // Prehashed mode signs the 64-byte BLAKE2b-512 digest and tags the line "ED"; otherwise it
    // signs the raw data, tagged "Ed".
    const auto signature = options.prehashed ? ed25519_sign(blake2b512(data)) : ed25519_sign(data);
    Bytes line = options.prehashed ? Bytes{'E', 'D'} : Bytes{'E', 'd'};
    append(line, m_key_id);
    append(line, signature);

    Bytes global_message(signature.begin(), signature.end());
    // With use_signed_trusted_comment the global signature covers a comment other than the one
    // written, so the written comment fails to match it.
    append(global_message,
           as_bytes(options.use_signed_trusted_comment ? options.signed_trusted_comment
                                                       : options.trusted_comment));
    const auto global = ed25519_sign(global_message);

    const std::string& end = options.line_end;
    return options.untrusted_comment + end + base64_encode(line) + end +
           "trusted comment: " + options.trusted_comment + end + base64_encode(global) + end;
}

std::string MinisignSigner::sign_base64(ByteView data, const SignatureOptions& options) const {
    return base64_encode(as_bytes(sign(data, options)));
}

} // namespace orvane::testing
