#include "platform/disk.h"

#include "support/os_error.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace orvane::platform {

Result<std::uint64_t> free_bytes_for_user(int folder_fd) {
    struct statvfs info {};
    if (retry_eintr([&] { return ::fstatvfs(folder_fd, &info); }) != 0) {
        return fail(os_error_text(errno));
    }
    // f_bavail leaves out the blocks kept for the superuser, as the user's quota would.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

} // namespace orvane::platform
