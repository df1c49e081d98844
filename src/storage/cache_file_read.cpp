/*
 * Bounded reading of the protected store's files. A name exists only when the root's listing holds
 * it exactly. Reads work on an open descriptor: they check the size from fstat, rewind, then read
 * to the end while refusing anything past the limit, which also catches a file that grew after
 * fstat. cache_file_equals takes the same steps but compares through a small window.
 * read_student_cache_file chains the listing, a checked open and the bounded read.
 */
#include "storage/cache_file_read.h"

#include "storage/cache_codes.h"
#include "storage/protected_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::storage {

Result<bool> student_cache_file_exists(const ProtectedRoot& root, std::string_view name) {
    auto exists = protected_entry_exists(root, join_path(root.path(), name));
    if (!exists) {
        // Any listing failure, whatever the root's own text, becomes the store's read code.
        return fail(k_cache_read_failed);
    }
    return *exists;
}

Result<BigBytes> read_cache_file_limited(int fd, std::uint64_t limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(k_cache_read_failed);
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return fail(k_cache_file_too_large);
    }
    // The descriptor may have just been written through, so reading always starts again from
    // offset 0.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        return fail(k_cache_read_failed);
    }
    // Reading one byte past the limit tells a file that grew since the size was taken.
    const std::uint64_t most = limit + 1;
    // Example: a 100-byte file with limit 1000 gets 101 bytes; the first read fills 100 and the
    // next returns 0, so no resize happens.
    BigBytes bytes(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, limit) + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Once limit + 1 bytes are held, the file is known to be too large and nothing more is
            // read.
            if (filled >= most) {
                break;
            }
            // Growth doubles plus 4096, capped at limit + 1, so a file that grew never makes the
            // buffer exceed that bound.
            bytes.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(most, filled * 2 + 4096)));
        }
        const ssize_t count =
            retry_eintr([&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
        if (count < 0) {
            return fail(k_cache_read_failed);
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // Only the extra byte can push `filled` past the limit, so this is the grown-file case.
    if (filled > limit) {
        return fail(k_cache_file_too_large);
    }
    bytes.resize(filled);
    return bytes;
}

Result<bool> cache_file_equals(int fd, ByteView expected) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(k_cache_read_failed);
    }
    if (static_cast<std::uint64_t>(info.st_size) > expected.size()) {
        return fail(k_cache_file_too_large);
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        return fail(k_cache_read_failed);
    }
    // A small window instead of a second copy of a file that may hold 32 MiB.
    constexpr std::size_t k_window = 1 << 20;
    // At least one byte more than expected fits, so even an empty `expected` gets a 1-byte window
    // that detects any content.
    Bytes window(std::min<std::size_t>(k_window, expected.size() + 1));
    std::size_t filled = 0;
    bool equal = true;
    while (filled <= expected.size()) {
        // The total asked for never passes expected.size() + 1, the one extra byte that proves a
        // longer file.
        const std::size_t want = std::min(window.size(), expected.size() + 1 - filled);
        const ssize_t count = retry_eintr([&] { return ::read(fd, window.data(), want); });
        if (count < 0) {
            return fail(k_cache_read_failed);
        }
        if (count == 0) {
            break;
        }
        const auto got = static_cast<std::size_t>(count);
        // A longer file, for example one grown since fstat, gets the too-large code rather than
        // false.
        if (filled + got > expected.size()) {
            return fail(k_cache_file_too_large);
        }
        // Reading goes on after a mismatch, so a longer file still gets the too-large code.
        equal = equal && std::memcmp(window.data(), expected.data() + filled, got) == 0;
        filled += got;
    }
    // A shorter file reaches end of file early and compares unequal.
    return equal && filled == expected.size();
}

Result<std::optional<BigBytes>> read_student_cache_file(const ProtectedRoot& root,
                                                        std::string_view name) {
    auto exists = student_cache_file_exists(root, name);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (!*exists) {
        // A missing entry is an empty optional, not an error.
        return std::optional<BigBytes>{};
    }
    // An entry that vanished since the listing, or that is no plain single-link file, cannot
    // be read either.
    auto fd = open_protected_file(root, join_path(root.path(), name), {});
    if (!fd) {
        return fail(k_cache_read_failed);
    }
    // The limit allows the largest sealed file; anything bigger is refused before its bytes are
    // kept.
    auto bytes = read_cache_file_limited(fd->get(), k_max_sealed_file_size);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return std::optional<BigBytes>(std::move(*bytes));
}

} // namespace orvane::storage
