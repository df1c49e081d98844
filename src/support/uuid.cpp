/*
 * Creates, parses and formats 16-byte UUIDs. Random ones take their bytes from getrandom, and
 * name-based ones come from SHA-1 over a namespace and a name; both then stamp version and variant
 * bits. Parsing picks one of four text forms by length and funnels them all into the 32-digit
 * parser. Output goes through hex_lower.
 */
#include "support/uuid.h"

#include "support/bytes.h"
#include "support/hash.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <sys/random.h>

namespace orvane {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// text must hold at least 32 characters; both callers pass exactly 32, and either case of hex
// digit is accepted.
std::optional<Uuid> parse_simple(std::string_view text) {
    Uuid::Octets octets{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        octets[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return Uuid(octets);
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
    // Hyphens are required at 8, 13, 18 and 23, the 8-4-4-4-12 grouping; a hyphen anywhere else
    // fails later as a non-hex digit.
    for (std::size_t position : {8u, 13u, 18u, 23u}) {
        if (text[position] != '-') {
            return std::nullopt;
        }
    }
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            continue;
        }
        digits.push_back(text[i]);
    }
    return parse_simple(digits);
}

void fill_random(void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked or fail with EINTR, so the loop resumes
        // until all of size is filled.
        const ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("getrandom failed");
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

Uuid Uuid::new_v4() {
    Octets octets{};
    fill_random(octets.data(), octets.size());
    // The high nibble of byte 6 becomes 4 for version 4, and the top two bits of byte 8 become 10
    // for the variant.
    octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0f) | 0x40);
    octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3f) | 0x80);
    return Uuid(octets);
}

Uuid Uuid::new_v5(const Uuid& name_space, std::string_view name) {
    Bytes input(name_space.m_octets.begin(), name_space.m_octets.end());
    input.insert(input.end(), name.begin(), name.end());
    const Sha1Digest digest = sha1(input);
    Octets octets{};
    // Only the first 16 of SHA-1's 20 bytes are kept, before the version 5 and variant bits
    // overwrite their fields.
    std::copy_n(digest.begin(), 16, octets.begin());
    octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0f) | 0x50);
    octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3f) | 0x80);
    return Uuid(octets);
}

Uuid Uuid::oid_namespace() {
    return Uuid({0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4,
                 0x30, 0xc8});
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    switch (text.size()) {
    case 32:
        return parse_simple(text);
    case 36:
        return parse_hyphenated(text);
    case 38:
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        return parse_hyphenated(text.substr(1, 36));
    // 45 is the nine-character prefix plus the 36-character hyphenated form.
    case 45:
        if (!text.starts_with("urn:uuid:")) {
            return std::nullopt;
        }
        return parse_hyphenated(text.substr(9));
    default:
        return std::nullopt;
    }
}

std::string Uuid::to_simple() const {
    return hex_lower(m_octets);
}

std::string Uuid::to_string() const {
    const std::string simple = to_simple();
    return simple.substr(0, 8) + '-' + simple.substr(8, 4) + '-' + simple.substr(12, 4) + '-' +
           simple.substr(16, 4) + '-' + simple.substr(20);
}

} // namespace orvane
