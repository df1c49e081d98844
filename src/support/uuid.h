// UUIDs: version 4 from the system's random source, version 5 (SHA-1) names, the four text
// forms the program reads and the one lower-case hyphenated form it writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Uuid {
public:
    using Octets = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    constexpr explicit Uuid(const Octets& octets) : m_octets(octets) {}

    // Version 4 from getrandom(2).
    static Uuid new_v4();
    // Version 5: SHA-1 of namespace octets followed by the name's bytes.
    static Uuid new_v5(const Uuid& name_space, std::string_view name);
    // The RFC 4122 namespace for ISO OIDs.
    static Uuid oid_namespace();

    // 32 hexadecimal digits; the hyphenated 36; that in braces; "urn:uuid:" + 36.
    // Hex digits of either case.
    static std::optional<Uuid> parse(std::string_view text);

    // Lower-case hyphenated form.
    std::string to_string() const;
    // 32 lower-case hexadecimal digits without hyphens.
    std::string to_simple() const;

    const Octets& octets() const { return m_octets; }
    int version() const { return m_octets[6] >> 4; }
    bool is_rfc4122_variant() const { return (m_octets[8] & 0xc0) == 0x80; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    Octets m_octets{};
};

} // namespace orvane
