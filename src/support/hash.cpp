/*
 * Computes SHA-256 and SHA-1 digests through OpenSSL's EVP layer, either in one call over a whole
 * buffer or incrementally through Sha256. Sha256 keeps its EVP context in a private State that
 * frees it on destruction. Each OpenSSL failure becomes a std::runtime_error, not an Error value,
 * and Sha256 is used as construction, then updates, then finish.
 */
#include "support/hash.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace orvane {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest_of(const EVP_MD* method, ByteView data) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    // A reported length other than N also counts as failure, so a digest that is not full length
    // is never returned.
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, method, nullptr) != 1 ||
        length != N) {
        throw std::runtime_error("EVP_Digest failed");
    }
    return out;
}

} // namespace

Sha256Digest sha256(ByteView data) {
    return digest_of<32>(EVP_sha256(), data);
}

Sha1Digest sha1(ByteView data) {
    return digest_of<20>(EVP_sha1(), data);
}

std::string sha256_hex(ByteView data) {
    return hex_lower(sha256(data));
}

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    if (m_state->context == nullptr ||
        EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("EVP_DigestInit_ex failed");
    }
}

// These special members are defaulted here, where State is complete, because unique_ptr needs the
// full type to destroy it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
    if (EVP_DigestUpdate(m_state->context, data.data(), data.size()) != 1) {
        throw std::runtime_error("EVP_DigestUpdate failed");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, out.data(), &length) != 1 || length != out.size()) {
        throw std::runtime_error("EVP_DigestFinal_ex failed");
    }
    return out;
}

} // namespace orvane
