#include "support/big_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace orvane {
namespace {

constexpr std::size_t k_huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

void* allocate_big_block(std::size_t bytes) {
    const std::size_t length = round_up(bytes, page_size());
    // Over-map by one huge page and trim both ends, so the block starts on a 2 MiB boundary
    // where the kernel can back it with huge pages.
    const std::size_t mapped = length + k_huge_page;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, k_huge_page);
    if (aligned > start) {
        ::munmap(raw, aligned - start);
    }
    const std::size_t tail = (start + mapped) - (aligned + length);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the block still works, with more page faults.
    (void)::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void free_big_block(void* block, std::size_t bytes) noexcept {
    ::munmap(block, round_up(bytes, page_size()));
}

} // namespace orvane
