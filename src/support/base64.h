// Standard base64 (RFC 4648 alphabet with padding), strict on reading: every text that decodes
// is the one this encoder would have written, so signed documents have one form only.
#pragma once

#include "support/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

std::string base64_encode(ByteView data);

// The length of the text base64_encode writes for `size` bytes.
constexpr std::uint64_t base64_encoded_size(std::uint64_t size) {
    return (size / 3 + (size % 3 != 0 ? 1 : 0)) * 4;
}

// Encodes a body that arrives in pieces of any length, appending to a text the caller sized
// (with base64_encoded_size), so a large body is never held whole a second time.
class Base64Encoder {
public:
    explicit Base64Encoder(std::string& out) : m_out(out) {}
    void add(ByteView piece);
    // Writes the last group and its padding; the text then equals base64_encode of the body.
    void finish();

private:
    std::string& m_out;
    std::uint8_t m_carry[2] = {};
    std::size_t m_carried = 0;
};

// Refuses characters outside the alphabet, blanks, missing or extra padding and non-zero
// trailing bits.
std::optional<Bytes> base64_decode(std::string_view text);

// Decodes one slice of a longer text, appending the bytes to `out`: the slice's length must be
// a multiple of 4, and only the `last` slice may end in padding. Decoding a text slice by slice
// accepts exactly what base64_decode accepts.
[[nodiscard]] bool base64_decode_append(std::string_view slice, bool last, Bytes& out);

// The number of bytes a text of canonical length (a multiple of 4) decodes to, read from its
// length and its padding alone; none for any other length.
std::optional<std::uint64_t> base64_decoded_size(std::string_view text);

} // namespace orvane
