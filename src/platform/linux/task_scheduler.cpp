#include "platform/task_scheduler.h"

#include "support/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::platform {
namespace {

// Decimal text of `value` into `out` (at least 16 bytes); its length. Safe after fork.
std::size_t decimal(long value, char* out) {
    char digits[24];
    std::size_t count = 0;
    const bool negative = value < 0;
    unsigned long magnitude =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (negative) {
        out[length++] = '-';
    }
    while (count > 0) {
        out[length++] = digits[--count];
    }
    return length;
}

// Replaces the result file as a whole; only async-signal-safe calls.
void write_result(const char* path, const char* staging, long value) {
    char text[24];
    const std::size_t length = decimal(value, text);
    const int fd = ::open(staging, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const bool written =
        ::write(fd, text, length) == static_cast<ssize_t>(length) && ::fsync(fd) == 0;
    ::close(fd);
    if (written) {
        ::rename(staging, path);
    }
}

std::int64_t monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The supervisor's whole life, in the grandchild of the caller. From the fork on, the caller
// may have had other threads: only async-signal-safe calls, no allocation.
[[noreturn]] void supervise(char* const* argv, const char* result, const char* staging,
                            std::int64_t limit_ms) {
    write_result(result, staging, k_result_running);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    if (child < 0) {
        write_result(result, staging, 127);
        ::_exit(1);
    }
    const std::int64_t deadline = monotonic_ms() + limit_ms;
    bool asked_to_stop = false;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            ::_exit(1);
        }
        if (!asked_to_stop && monotonic_ms() >= deadline) {
            ::kill(child, SIGTERM);
            asked_to_stop = true;
        }
        const timespec pause{0, 50'000'000};
        ::nanosleep(&pause, nullptr);
    }
    write_result(result, staging, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    ::_exit(0);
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
    // Everything the supervisor needs is prepared before the fork.
    std::vector<std::string> words{run.program};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string staging = run.result_path + ".tmp";
    const std::int64_t limit_ms = run.limit.count();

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
            supervise(argv.data(), run.result_path.c_str(), staging.c_str(), limit_ms);
        }
        ::_exit(second < 0 ? 1 : 0);
    }
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(first, &status, 0); }) < 0) {
        return std::unexpected(errno);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(ECHILD);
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
