// The minisign verifier: reads public-key and signature texts in the published minisign
// formats and verifies a signature (Ed25519, prehashed with BLAKE2b-512 or legacy) together
// with the global signature over its trusted comment. It is strict: every base64 line must be
// canonical, every line must stand where the format puts it and nothing may follow the last
// one. It judges keys and signatures only; which key may sign what is the feed's business.
#pragma once

#include "support/bytes.h"
#include "support/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Key = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// The two algorithm bytes of keys and signatures: "Ed" signs the data itself (legacy), "ED"
// signs its BLAKE2b-512 digest.
enum class Algorithm { legacy, prehashed };

struct PublicKey {
    Algorithm algorithm = Algorithm::legacy;
    KeyId key_id{};
    Ed25519Key key{};
};

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    Ed25519Signature signature{};
    std::string trusted_comment; // the text after "trusted comment: ", as signed
    Ed25519Signature global_signature{};
};

enum class LegacySignatures { refused, admitted };

inline constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
inline constexpr std::string_view k_trusted_prefix = "trusted comment: ";

// The lines of a key or signature text: a line feed ends a line, a carriage return directly
// before it belongs to the line end, and a line end after the last line opens no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// A key file: an untrusted comment line and the base64 of "Ed" or "ED", the key id and the
// 32-byte key; each line ends with a line feed or a carriage return and line feed, the last
// line end optional.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// A signature file: untrusted comment, base64 of algorithm + key id + signature, trusted
// comment, base64 of the global signature; line ends as for keys.
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

// Succeeds only when the key ids match, the signature verifies the data under the key by its
// algorithm and the global signature verifies the signature bytes followed by the trusted
// comment.
[[nodiscard]] Result<void> verify(const PublicKey& key, const Signature& signature, ByteView data,
                                  LegacySignatures legacy);

} // namespace orvane::update::minisign
