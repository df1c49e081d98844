/*
 * Wipes memory through OpenSSL's cleanse routine and writes bytes as lower-case hex.
 */
#include "support/bytes.h"

#include <openssl/crypto.h>

namespace orvane {

void secure_zero(void* data, std::size_t size) {
    if (size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

std::string hex_lower(ByteView bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(k_digits[byte >> 4]);
        // Two digits per byte, high nibble first: 0x3c becomes "3c".
        text.push_back(k_digits[byte & 0x0f]);
    }
    return text;
}

} // namespace orvane
