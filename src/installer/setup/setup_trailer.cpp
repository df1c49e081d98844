/*
 * Writes and reads the fixed-size trailer that follows the payload at the end of the setup file.
 * setup_trailer lays out the magic, the NUL-padded version, the payload size as 64-bit
 * little-endian and the payload's SHA-256. read_setup_payload takes the last k_trailer_bytes of an
 * open regular file and decodes the same fields. It then reads the payload lying directly before
 * the trailer and compares its digest with the stored one. Both sides refuse a version that is not
 * a plain release, an empty payload, and a payload over k_max_payload.
 */
#include "installer/setup/setup_trailer.h"

#include "support/hash.h"
#include "support/os_error.h"
#include "support/unique_fd.h"
#include "update/semantic_version.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::installer::setup {
namespace {

// The version must parse and carry neither a pre-release nor a build part: "1.2.3" passes, while
// "1.2.3-beta" and "1.2.3+7" fail.
bool is_release_version(std::string_view text) {
    const auto version = update::parse_semantic_version(text);
    return version && version->pre_release.empty() && version->build.empty();
}

// pread may return fewer bytes than asked, so it loops until all are read. It uses an explicit
// offset, so the descriptor's file position is never moved. A zero-byte read means the file ended
// early and is reported as an invalid trailer, not as an OS error.
Result<void> read_exactly(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got =
            retry_eintr([&] { return ::pread(fd, out, size, static_cast<off_t>(offset)); });
        if (got < 0) {
            return fail(os_error_text(errno));
        }
        if (got == 0) {
            return fail(k_trailer_invalid);
        }
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

} // namespace

Result<std::string> setup_trailer(std::string_view version, ByteView payload) {
    // Refusing a version of 64 bytes or more keeps at least one NUL in the padded field to end it.
    if (!is_release_version(version) || version.size() >= k_trailer_version_bytes ||
        payload.empty() || payload.size() > k_max_payload) {
        return fail(k_trailer_invalid);
    }
    std::string trailer(k_trailer_magic);
    std::string padded(version);
    padded.resize(k_trailer_version_bytes, '\0');
    trailer += padded;
    std::uint64_t size = payload.size();
    // The size is stored lowest byte first: 300 (0x12C) becomes 2C 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) {
        trailer.push_back(static_cast<char>(size & 0xFF));
        size >>= 8;
    }
    const auto digest = sha256(payload);
    trailer.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return trailer;
}

Result<SetupPayload> read_setup_payload(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(os_error_text(errno));
    }
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    if (!S_ISREG(info.st_mode) || file_size < k_trailer_bytes) {
        return fail(k_trailer_invalid);
    }
    std::array<std::uint8_t, k_trailer_bytes> trailer{};
    if (auto read = read_exactly(fd, trailer.data(), trailer.size(), file_size - k_trailer_bytes);
        !read) {
        return std::unexpected(read.error());
    }
    if (std::memcmp(trailer.data(), k_trailer_magic.data(), k_trailer_magic.size()) != 0) {
        return fail(k_trailer_invalid);
    }
    // Field offsets in the 120-byte trailer: magic 0–15, version 16–79, size 80–87, digest 88–119.
    const char* version_field = reinterpret_cast<const char*>(trailer.data() + 16);
    const std::string version(version_field, ::strnlen(version_field, k_trailer_version_bytes));
    std::uint64_t size = 0;
    // Walking i from 7 down to 0 makes the last stored byte the most significant, which undoes the
    // little-endian order that setup_trailer wrote.
    for (int i = 7; i >= 0; --i) {
        size = (size << 8) | trailer[16 + k_trailer_version_bytes + i];
    }
    // Requiring size to be no more than file_size minus the trailer keeps the payload offset
    // computed below from wrapping below zero.
    if (!is_release_version(version) || size == 0 || size > k_max_payload ||
        size > file_size - k_trailer_bytes) {
        return fail(k_trailer_invalid);
    }
    SetupPayload payload{version, Bytes(size)};
    if (auto read =
            read_exactly(fd, payload.content.data(), size, file_size - k_trailer_bytes - size);
        !read) {
        return std::unexpected(read.error());
    }
    const auto digest = sha256(payload.content);
    // The 32 digest bytes start at offset 88, right after the size field.
    if (std::memcmp(digest.data(), trailer.data() + 16 + k_trailer_version_bytes + 8, 32) != 0) {
        return fail(k_payload_digest_mismatch);
    }
    return payload;
}

} // namespace orvane::installer::setup
