// Synthetic pet images for tests and benchmarks: bytes with a RIFF/WEBP container header and a
// deterministic filling, and the manifest document that lists them, made at run time so a test
// can pick sizes and counts the embedded manifest does not have.
#pragma once

#include "support/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::testing {

struct PetImage {
    std::string sha256;
    std::string file; // sha256 + ".webp"
    Bytes bytes;
};

// An image of `size` bytes (at least 12) whose content depends on `seed`.
PetImage make_pet_image(std::uint64_t size, std::uint32_t seed);

// The manifest document (version 1, the embedded layout) listing the images in order.
std::string pet_manifest_text(const std::vector<PetImage>& images);

} // namespace orvane::testing
