#include "platform/process.h"

#include "support/unique_fd.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace orvane::platform {
namespace {

std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_pid(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// The process's executable name; empty when the process is gone or shows none.
std::string executable_name(int proc, const char* pid) {
    char target[PATH_MAX];
    const std::string exe = std::string(pid) + "/exe";
    const ssize_t length = ::readlinkat(proc, exe.c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string_view path(target, static_cast<std::size_t>(length));
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) {
            path.remove_suffix(deleted.size());
        }
        return base_name(path);
    }
    const std::string cmdline = std::string(pid) + "/cmdline";
    UniqueFd fd(retry_eintr([&] { return ::openat(proc, cmdline.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return {};
    }
    char argument[PATH_MAX];
    const ssize_t got =
        retry_eintr([&] { return ::read(fd.get(), argument, sizeof argument - 1); });
    if (got <= 0) {
        return {};
    }
    const std::string_view first(argument, static_cast<std::size_t>(got));
    return base_name(first.substr(0, first.find('\0')));
}

} // namespace

ProcessNames list_process_names() {
    ProcessNames result;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        result.unavailable = true;
        return result;
    }
    const int proc = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            result.incomplete = errno != 0;
            break;
        }
        if (!is_pid(entry->d_name)) {
            continue;
        }
        std::string name = executable_name(proc, entry->d_name);
        if (!name.empty()) {
            result.names.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    return result;
}

} // namespace orvane::platform
