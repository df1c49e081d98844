// The Linux setup program's file: the setup stub, then the program it installs ("Orvane"),
// then a fixed-size trailer naming the payload's version, size and SHA-256. The stub finds
// its payload from the end of its own file, so packing is a plain append (tools/pack_setup).
#pragma once

#include "support/bytes.h"
#include "support/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::installer::setup {

inline constexpr std::string_view k_trailer_magic = "OrvaneSetupData1";
inline constexpr std::size_t k_trailer_version_bytes = 64;
// magic, version (NUL padded), size (64-bit little-endian), SHA-256.
inline constexpr std::size_t k_trailer_bytes = 16 + k_trailer_version_bytes + 8 + 32;
inline constexpr std::uint64_t k_max_payload = 104'857'600;

inline constexpr char k_trailer_invalid[] = "SETUP_TRAILER_INVALID";
inline constexpr char k_payload_digest_mismatch[] = "SETUP_PAYLOAD_DIGEST_MISMATCH";

struct SetupPayload {
    std::string version;
    Bytes content;
};

// The trailer for `payload` of `version` (a plain MAJOR.MINOR.PATCH).
[[nodiscard]] Result<std::string> setup_trailer(std::string_view version, ByteView payload);

// The payload of the setup file open at `fd`, checked against its trailer.
[[nodiscard]] Result<SetupPayload> read_setup_payload(int fd);

} // namespace orvane::installer::setup
