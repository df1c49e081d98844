// Byte buffers and the helpers that keep secrets from lingering in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Overwrites memory in a way the optimiser may not remove.
void secure_zero(void* data, std::size_t size);

inline void secure_zero(Bytes& bytes) {
    secure_zero(bytes.data(), bytes.size());
}
inline void secure_zero(std::string& text) {
    secure_zero(text.data(), text.size());
}

// Lower-case hexadecimal text of a byte block.
std::string hex_lower(ByteView bytes);

} // namespace orvane
