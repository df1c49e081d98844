#include "support/big_buffer.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Growing across the size where blocks start coming from their own mapping, and shrinking
// back, keeps every byte written before; huge-page alignment never shifts the content.
TEST(BigBytes, KeepsContentAcrossTheMappingThreshold) {
    BigBytes bytes;
    const std::size_t sizes[] = {
        100, k_big_block_threshold - 1, k_big_block_threshold, (std::size_t{5} << 20) + 123, 4096,
        0};
    std::size_t filled = 0;
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        bytes.resize(size);
        for (std::size_t i = 0; i < std::min(filled, size); ++i) {
            ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i % 251)) << i;
        }
        for (std::size_t i = filled; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i % 251);
        }
        filled = size;
        bytes.shrink_to_fit();
    }
}

} // namespace
} // namespace orvane
