// A minisign signer for tests: an Ed25519 key pair generated at test time that writes public-key
// and signature texts in the minisign formats, with knobs for the malformed variants tests need.
#pragma once

#include "support/bytes.h"

#include <array>
#include <cstdint>
#include <string>

namespace orvane::testing {

struct KeyTextOptions {
    std::string comment = "untrusted comment: minisign public key";
    std::string algorithm = "Ed";
    std::string line_end = "\n";
    bool final_line_end = true;
};

struct SignatureOptions {
    bool prehashed = true;
    std::string untrusted_comment = "untrusted comment: signature from minisign secret key";
    std::string trusted_comment = "timestamp:1700000000\tfile:latest.json\thashed";
    // Signs this comment in the global signature while writing `trusted_comment` in the text.
    std::string signed_trusted_comment;
    bool use_signed_trusted_comment = false;
    std::string line_end = "\n";
};

class MinisignSigner {
public:
    // A fresh key pair with a random key id.
    MinisignSigner();
    // The key pair of a kept Ed25519 seed, under that key id.
    MinisignSigner(const std::array<std::uint8_t, 32>& seed,
                   const std::array<std::uint8_t, 8>& key_id);
    // A signer with the same Ed25519 key under another key id.
    MinisignSigner with_key_id(const std::array<std::uint8_t, 8>& key_id) const;

    const std::array<std::uint8_t, 8>& key_id() const { return m_key_id; }
    const std::array<std::uint8_t, 32>& public_key() const { return m_public; }

    std::string public_key_text(const KeyTextOptions& options = {}) const;
    std::string public_key_base64(const KeyTextOptions& options = {}) const;

    std::string sign(ByteView data, const SignatureOptions& options = {}) const;
    std::string sign_base64(ByteView data, const SignatureOptions& options = {}) const;

    // A bare Ed25519 signature of the message.
    std::array<std::uint8_t, 64> ed25519_sign(ByteView message) const;

private:
    std::array<std::uint8_t, 32> m_seed{};
    std::array<std::uint8_t, 32> m_public{};
    std::array<std::uint8_t, 8> m_key_id{};
};

} // namespace orvane::testing
