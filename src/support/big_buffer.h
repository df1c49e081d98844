// Byte buffers for whole files of up to tens of MiB (sealed files, their plaintext, what is
// read back): growing one leaves the new bytes as they are, since they are always overwritten
// at once, and a large block is mapped straight from the kernel in 2 MiB-aligned pieces with
// transparent huge pages asked for. A fresh 32 MiB buffer then costs a few page faults
// instead of eight thousand, and is never zero-filled twice.
#pragma once

#include "support/bytes.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace orvane {

// Blocks of at least this many bytes come from their own mapping.
inline constexpr std::size_t k_big_block_threshold = std::size_t{1} << 20;

void* allocate_big_block(std::size_t bytes);
void free_big_block(void* block, std::size_t bytes) noexcept;

template <typename T>
class BigBufferAllocator {
public:
    using value_type = T;

    BigBufferAllocator() = default;
    template <typename U>
    BigBufferAllocator(const BigBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= k_big_block_threshold) {
            return static_cast<T*>(allocate_big_block(bytes));
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= k_big_block_threshold) {
            free_big_block(block, bytes);
        } else {
            ::operator delete(block);
        }
    }
    // Default-initialisation: resize() leaves the bytes unset instead of zeroing them.
    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const BigBufferAllocator&, const BigBufferAllocator&) { return true; }
};

using BigBytes = std::vector<std::uint8_t, BigBufferAllocator<std::uint8_t>>;

inline void secure_zero(BigBytes& bytes) {
    secure_zero(bytes.data(), bytes.size());
}

} // namespace orvane
