/*
 * Opens a file under a folder descriptor only when it is a regular file whose last path part is
 * not a link. take_file_lock builds on this to create or open such a file and hold an exclusive
 * flock on it.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace orvane::platform {

std::expected<UniqueFd, int> open_regular_file(int folder_fd, const char* name, int flags,
                                               mode_t mode) {
    // Non-blocking first: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(retry_eintr([&] {
        return ::openat(folder_fd, name, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
    if (!fd) {
        return std::unexpected(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(errno);
    }
    // Directories, FIFOs, devices and sockets are refused with EINVAL, while O_NOFOLLOW has
    // already made a final link fail the open.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(EINVAL);
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    // With the type checked, blocking reads and writes are restored for the caller.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(errno);
    }
    return fd;
}

std::expected<UniqueFd, int> take_file_lock(int folder_fd, const char* name) {
    auto fd = open_regular_file(folder_fd, name, O_RDWR | O_CREAT, 0600);
    if (!fd) {
        return fd;
    }
    // Without LOCK_NB this waits until any other holder lets go, and the lock lasts while the
    // returned descriptor stays open.
    if (retry_eintr([&] { return ::flock(fd->get(), LOCK_EX); }) != 0) {
        return std::unexpected(errno);
    }
    return fd;
}

} // namespace orvane::platform
