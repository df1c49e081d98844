// SHA-256 and SHA-1 over OpenSSL's EVP interface, whole-block and incremental.
#pragma once

#include "support/bytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha256Digest sha256(ByteView data);
Sha1Digest sha1(ByteView data);

// Lower-case hexadecimal SHA-256, the form digests take in every record of the program.
std::string sha256_hex(ByteView data);

// Incremental SHA-256 for files hashed block by block.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(ByteView data);
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace orvane
