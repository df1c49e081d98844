/*
 * Runs an already opened executable in a forked child and waits for it. It returns the child's
 * exit status, or 128 plus the signal number when a signal ended the child. A failed pipe, fork,
 * exec or wait returns its errno instead.
 */
#include "platform/program_run.h"

#include "support/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::platform {

SysResult<int> run_open_executable(int fd, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // The child reports a failed exec through this pipe; a successful exec closes it unseen.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(errno);
    }
    if (pid == 0) {
        ::execveat(fd, "", argv.data(), environ, AT_EMPTY_PATH);
        // errno is copied at once, before the write or _exit can change it.
        const int error_number = errno;
        [[maybe_unused]] const ssize_t sent =
            ::write(write_end.get(), &error_number, sizeof error_number);
        ::_exit(127);
    }
    // The parent must close its copy of the write end before reading. Otherwise the read would
    // never see end of file after a successful exec.
    write_end.reset();
    int exec_error = 0;
    const ssize_t got =
        retry_eintr([&] { return ::read(read_end.get(), &exec_error, sizeof exec_error); });
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) {
        return std::unexpected(errno);
    }
    // A full errno read back means exec failed, which takes precedence over the child's exit
    // status of 127.
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        return std::unexpected(exec_error);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace orvane::platform
