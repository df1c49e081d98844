/*
 * Lists the executable names of the processes visible under /proc, optionally leaving out this
 * process and the chain of processes that started it. Each all-digit entry of /proc is named from
 * the target of its exe link. When that link cannot be read, the name comes from the first
 * argument in its cmdline, both opened relative to the /proc directory descriptor. The chain of
 * starters is built by following the parent field of each process's stat file.
 */
#include "platform/process.h"

#include "support/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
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
    // readlinkat writes no terminating null, so only the returned length bounds the name. Any
    // failure, such as another user's process, falls through to cmdline.
    const ssize_t length = ::readlinkat(proc, exe.c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string_view path(target, static_cast<std::size_t>(length));
        constexpr std::string_view deleted = " (deleted)";
        // The kernel marks the target of a program whose file was removed with this suffix, so it
        // is dropped to keep the file's own name.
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
    // Arguments are separated by null bytes, so the text before the first one is the program as
    // started, reduced to its last path part. For example, "/usr/bin/foo", a null, then "-x" gives
    // "foo".
    return base_name(first.substr(0, first.find('\0')));
}

// The process's parent from "/proc/<pid>/stat" (the field after the parenthesised name, which
// may itself hold blanks and parentheses); 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return 0;
    }
    char text[1024];
    const ssize_t got = retry_eintr([&] { return ::read(fd.get(), text, sizeof text - 1); });
    if (got <= 0) {
        return 0;
    }
    const std::string_view stat(text, static_cast<std::size_t>(got));
    // The last ')' ends the name whatever the name contains. For "12 (a) b) S 7 ...", the rest is
    // " S 7 ...", which reads as state S and parent 7.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return 0;
    }
    int parent = 0;
    char state = 0;
    return std::sscanf(std::string(stat.substr(close + 1)).c_str(), " %c %d", &state, &parent) == 2
               ? parent
               : 0;
}

// This process and its starters up to the first process of its namespace.
std::set<pid_t> own_line() {
    std::set<pid_t> line;
    // The walk stops at pid 0 or at a pid already in the set. Pid 0 is the parent of the
    // namespace's first process and is also what an unreadable stat gives. Stopping at a repeated
    // pid keeps a cycle from looping forever.
    for (pid_t pid = ::getpid(); pid > 0 && line.insert(pid).second; pid = parent_of(pid)) {
    }
    return line;
}

} // namespace

ProcessNames list_process_names(bool leave_out_starters) {
    const std::set<pid_t> left_out = leave_out_starters ? own_line() : std::set<pid_t>{};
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
            // readdir returns null both at the end and on error. Clearing errno before each call
            // is what tells the two apart.
            result.incomplete = errno != 0;
            break;
        }
        // Entries such as "self" fail is_pid. atoi is sufficient because is_pid has already
        // checked that every character is a digit.
        if (!is_pid(entry->d_name) || left_out.contains(std::atoi(entry->d_name))) {
            continue;
        }
        std::string name = executable_name(proc, entry->d_name);
        // A process that ended during the listing, or that shows no name, is left out rather than
        // listed blank.
        if (!name.empty()) {
            result.names.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    return result;
}

} // namespace orvane::platform
