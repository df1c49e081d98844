/*
 * Builds synthetic images in memory and the JSON manifest text that lists them in order. Each
 * image is filled from a seeded generator, then gets a RIFF/WEBP header written over its first 12
 * bytes, and is named after its sha256_hex digest.
 */
#include "testing/pet_image_set.h"

#include "support/hash.h"

#include <cstring>

namespace orvane::testing {

PetImage make_pet_image(std::uint64_t size, std::uint32_t seed) {
    PetImage image;
    image.bytes.resize(static_cast<std::size_t>(size));
    // Equal size and seed always give the same bytes; each byte is the top eight bits of the state
    // after one step.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : image.bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    std::memcpy(image.bytes.data(), "RIFF", 4);
    // The RIFF size field is size minus 8, stored little-endian in bytes 4 to 7: 1000 bytes give
    // 992, written E0 03 00 00.
    const auto riff_size = static_cast<std::uint32_t>(size - 8);
    for (int i = 0; i < 4; ++i) {
        image.bytes[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    }
    std::memcpy(image.bytes.data() + 8, "WEBP", 4);
    image.sha256 = sha256_hex(image.bytes);
    image.file = image.sha256 + ".webp";
    return image;
}

std::string pet_manifest_text(const std::vector<PetImage>& images) {
    std::string text = "{\n  \"version\": 1,\n  \"assets\": [";
    for (std::size_t i = 0; i < images.size(); ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += "    {\n      \"sha256\": \"" + images[i].sha256 + "\",\n      \"file\": \"" +
                images[i].file + "\",\n      \"bytes\": " + std::to_string(images[i].bytes.size()) +
                ",\n      \"mime\": \"image/webp\"\n    }";
    }
    text += "\n  ]\n}\n";
    return text;
}

} // namespace orvane::testing
