#include "platform/executable.h"

#include "support/os_error.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace orvane::platform {

Result<std::filesystem::path> running_executable_path() {
    // readlink does not say whether it truncated, so grow until the answer fits with room.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return fail(os_error_text(errno));
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace orvane::platform
