#include "platform/task_scheduler.h"

#include "platform/executable.h"
#include "platform/linux/task_supervisor.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::platform {
namespace {

// Every descriptor from 3 up is closed when the supervisor's image starts, all but the run lock.
// The starting program's own (its single-instance lock among them) would otherwise stay held
// for the whole run and make the program look as if it still ran. Only async-signal-safe calls.
void keep_only_across_exec(int lock_fd) {
    if (::close_range(STDERR_FILENO + 1, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 65'536; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::fcntl(lock_fd, F_SETFD, 0);
}

// The grandchild of the caller, up to the supervisor image's start; it reports a failed start
// through `report_fd`. The caller may have other threads: only async-signal-safe calls.
[[noreturn]] void start_supervisor_image(char* const* argv, char* const* envp, int lock_fd,
                                         int report_fd) {
    // Neither the supervisor nor its run keep the caller's terminal or output pipe.
    if (const int null_fd = ::open("/dev/null", O_RDWR); null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) {
            ::close(null_fd);
        }
    }
    keep_only_across_exec(lock_fd);
    ::execve(task_supervisor::k_own_image, argv, envp);
    const int error_number = errno;
    [[maybe_unused]] const ssize_t sent = ::write(report_fd, &error_number, sizeof error_number);
    ::_exit(127);
}

// `fd` moved above the standard descriptors, which become the supervisor's null streams; false
// when it cannot be.
bool above_standard_streams(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO) {
        return true;
    }
    fd.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    return fd.valid();
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

bool service_manager_answers(bool user_scope) {
    struct stat info {};
    if (!user_scope) {
        return ::stat("/run/systemd/system", &info) == 0;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return false;
    }
    return ::stat((std::string(runtime) + "/systemd/private").c_str(), &info) == 0;
}

SysResult<SystemctlOutput> run_systemctl_output(bool user_scope,
                                                const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"systemctl"};
    if (user_scope) {
        words.emplace_back("--user");
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.reset();
    if (spawned != 0) {
        return std::unexpected(spawned);
    }
    SystemctlOutput output;
    char block[4096];
    for (;;) {
        const ssize_t got =
            retry_eintr([&] { return ::read(read_end.get(), block, sizeof block); });
        if (got <= 0) {
            break;
        }
        if (output.out.size() < 65'536) {
            output.out.append(block, static_cast<std::size_t>(got));
        }
    }
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) {
        return std::unexpected(errno);
    }
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
}

SysResult<int> run_systemctl(bool user_scope, const std::vector<std::string>& arguments) {
    auto output = run_systemctl_output(user_scope, arguments);
    if (!output) {
        return std::unexpected(output.error());
    }
    return output->exit_code;
}

SysResult<RunStart> start_supervised_run(const SupervisedRun& run) {
    UniqueFd lock(retry_eintr([&] {
        return ::open(run.lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!lock) {
        return std::unexpected(errno);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return RunStart::already_running;
        }
        return std::unexpected(errno);
    }
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    UniqueFd report_read(report_fds[0]);
    UniqueFd report_write(report_fds[1]);
    if (!above_standard_streams(lock) || !above_standard_streams(report_write)) {
        return std::unexpected(errno);
    }
    // Everything the supervisor's start needs is prepared before the fork.
    auto shown_name = running_executable_path();
    std::vector<std::string> words = task_supervisor::arguments(
        run, lock.get(), shown_name ? shown_name->string() : std::string(k_main_executable_name));
    std::vector<std::string> entries = task_supervisor::environment(environ);
    const std::vector<char*> argv = pointers_to(words);
    const std::vector<char*> envp = pointers_to(entries);

    const pid_t first = ::fork();
    if (first < 0) {
        return std::unexpected(errno);
    }
    if (first == 0) {
        // Its own session, and its parent gone at once: the supervisor outlives whoever
        // started it and is reaped by init, never left a zombie of the caller.
        ::setsid();
        const pid_t second = ::fork();
        if (second == 0) {
            start_supervisor_image(argv.data(), envp.data(), lock.get(), report_write.get());
        }
        ::_exit(second < 0 ? 1 : 0);
    }
    report_write.reset();
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(first, &status, 0); }) < 0) {
        return std::unexpected(errno);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(ECHILD);
    }
    // Nothing arrives once the supervisor's image has started: the report closes with the exec.
    int start_error = 0;
    const ssize_t got =
        retry_eintr([&] { return ::read(report_read.get(), &start_error, sizeof start_error); });
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        return std::unexpected(start_error);
    }
    return RunStart::started;
}

SysResult<std::optional<int>> read_run_result(const std::string& result_path) {
    UniqueFd fd(retry_eintr(
        [&] { return ::open(result_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) {
        if (errno == ENOENT) {
            return std::optional<int>{};
        }
        return std::unexpected(errno);
    }
    char text[32];
    const ssize_t got = retry_eintr([&] { return ::read(fd.get(), text, sizeof text - 1); });
    if (got <= 0) {
        return std::unexpected(got < 0 ? errno : EINVAL);
    }
    text[got] = '\0';
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') {
        return std::unexpected(EINVAL);
    }
    return std::optional<int>(static_cast<int>(value));
}

} // namespace orvane::platform
