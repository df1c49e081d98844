// The pet image cache of a program run, filled beforehand from the test image set: the pet
// page's images then come from it, never from the network.
#pragma once

#include <filesystem>

namespace orvane::testing {

inline void fill_pet_image_cache(const std::filesystem::path& home) {
    const auto cache = home / "data" / "app.orvane.quorvel" / "pet-assets";
    std::filesystem::create_directories(cache);
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_PET_IMAGES_DIR)) {
        std::filesystem::copy_file(entry.path(), cache / entry.path().filename());
    }
}

} // namespace orvane::testing
