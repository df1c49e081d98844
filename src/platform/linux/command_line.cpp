/*
 * Reads this process's argument list from /proc/self/cmdline: the whole file is read in 4 KiB
 * pieces, then split at NUL bytes into one string per argument. Any open or read failure carries
 * the system error text.
 */
#include "platform/command_line.h"

#include "support/os_error.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <fcntl.h>

namespace orvane::platform {

Result<std::vector<std::string>> process_arguments() {
    UniqueFd fd(retry_eintr([] { return ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return fail(os_error_text(errno));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0) {
            return fail(os_error_text(errno));
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    // Each argument ends with a NUL byte, the last one included.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // "a\0\0b\0" gives "a", "", "b"; empty content gives no arguments, and a final piece with no
    // NUL is still kept.
    while (start < content.size()) {
        const auto end = content.find('\0', start);
        if (end == std::string::npos) {
            arguments.push_back(content.substr(start));
            break;
        }
        arguments.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

} // namespace orvane::platform
