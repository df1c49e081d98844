// The bounded listing of a protected root's folder, read straight from getdents64 records so
// that every record is checked before a name is taken from it.
#include "storage/protected_root.h"
#include "support/os_error.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::storage {
namespace {

constexpr std::size_t k_listing_buffer_size = 65'536;
// struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), then the name.
constexpr std::size_t k_record_length_offset = 16;
constexpr std::size_t k_record_name_offset = 19;
constexpr std::size_t k_record_alignment = 8;

} // namespace

Result<std::vector<std::string>> scan_protected_dir(const ProtectedRoot& root) {
    if (root.handles().empty()) {
        return fail(k_text_root_not_open);
    }
    const int fd = root.folder_fd();
    // One buffer for every request; 8-byte words keep the records aligned.
    std::vector<std::uint64_t> words(k_listing_buffer_size / sizeof(std::uint64_t));
    const auto* buffer = reinterpret_cast<const std::uint8_t*>(words.data());
    std::vector<std::string> names;
    // A descriptor's file type never changes: one check covers every batch of the listing.
    if (auto plain = require_plain_directory(fd); !plain) {
        return std::unexpected(plain.error());
    }
    // The folder descriptor keeps its position between listings: start over each time.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        return fail(with_os_error(k_text_scan_failed, errno));
    }
    for (;;) {
        const long filled = retry_eintr(
            [&] { return ::syscall(SYS_getdents64, fd, words.data(), k_listing_buffer_size); });
        if (filled < 0) {
            return fail(with_os_error(k_text_scan_failed, errno));
        }
        if (filled == 0) {
            return names;
        }
        const auto batch = static_cast<std::size_t>(filled);
        std::size_t offset = 0;
        while (offset < batch) {
            if (batch - offset < k_record_name_offset) {
                return fail(k_text_listing_incomplete);
            }
            std::uint16_t length = 0;
            std::memcpy(&length, buffer + offset + k_record_length_offset, sizeof length);
            if (length <= k_record_name_offset || length % k_record_alignment != 0 ||
                length > batch - offset) {
                return fail(k_text_listing_record_invalid);
            }
            const auto* name_start =
                reinterpret_cast<const char*>(buffer + offset + k_record_name_offset);
            const std::size_t room = length - k_record_name_offset;
            const void* terminator = std::memchr(name_start, '\0', room);
            if (terminator == nullptr) {
                return fail(k_text_listing_name_incomplete);
            }
            const std::string_view name(name_start,
                                        static_cast<const char*>(terminator) - name_start);
            if (name != "." && name != "..") {
                names.emplace_back(name);
                if (names.size() > k_max_listed_names) {
                    return fail(k_text_listing_too_many);
                }
            }
            offset += length;
        }
    }
}

} // namespace orvane::storage
