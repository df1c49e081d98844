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

// Replaces the result file as a whole; only async-signal-safe calls. `written`, when given,
// receives the identity of the file written, so that a later replacement by anyone else shows.
bool write_result(const char* path, const char* staging, long value,
                  struct stat* written = nullptr) {
    char text[24];
    const std::size_t length = decimal(value, text);
    const int fd = ::open(staging, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Users' programs read the last result, whatever the umask of whoever started the run.
    bool done = ::fchmod(fd, 0644) == 0 &&
                ::write(fd, text, length) == static_cast<ssize_t>(length) && ::fsync(fd) == 0;
    if (done && written != nullptr) {
        done = ::fstat(fd, written) == 0;
    }
    ::close(fd);
    return done && ::rename(staging, path) == 0;
}

std::int64_t monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// One run of the command to its end; its outcome (128 + the signal for a run ended by a
// signal). Only async-signal-safe calls.
long run_once(char* const* argv, const char* result, const char* staging, std::int64_t limit_ms) {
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
    if (null_fd >= 0) {
        ::close(null_fd);
    }
    if (child < 0) {
        return 127;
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
            return 127;
        }
        if (!asked_to_stop && monotonic_ms() >= deadline) {
            ::kill(child, SIGTERM);
            asked_to_stop = true;
        }
        const timespec pause{0, 50'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void sleep_ms(std::int64_t ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The file the result path names now, to tell whether anyone else has recorded a run since.
bool same_result_file(const char* result, const struct stat& ours) {
    struct stat now {};
    return ::stat(result, &now) == 0 && now.st_dev == ours.st_dev && now.st_ino == ours.st_ino;
}

struct SupervisorPlan {
    char* const* argv;
    const char* result;
    const char* staging;
    const char* lock_path;
    int lock_fd;
    std::int64_t limit_ms;
    int retries;
    std::int64_t retry_delay_ms;
};

// Every descriptor but the standard ones and `keep`. The supervisor is a copy of its caller:
// whatever the caller held (the program's single-instance lock among it) would otherwise stay
// held for the whole run and make the program look as if it still ran.
void close_inherited(int keep) {
    const auto close_span = [](unsigned first, unsigned last) {
        if (first > last) {
            return;
        }
        if (::close_range(first, last, 0) != 0) {
            for (unsigned fd = first; fd <= last && fd < 65'536; ++fd) {
                ::close(static_cast<int>(fd));
            }
        }
    };
    close_span(3, static_cast<unsigned>(keep) - 1);
    close_span(static_cast<unsigned>(keep) + 1, ~0u);
}

// The supervisor's whole life, in the grandchild of the caller. From the fork on, the caller
// may have had other threads: only async-signal-safe calls, no allocation.
[[noreturn]] void supervise(const SupervisorPlan& plan) {
    close_inherited(plan.lock_fd);
    // Nor does it keep its caller's terminal or output pipe for the retries' waits.
    if (const int null_fd = ::open("/dev/null", O_RDWR); null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) {
            ::close(null_fd);
        }
    }
    int lock = plan.lock_fd;
    for (int attempt = 0;; ++attempt) {
        const long outcome = run_once(plan.argv, plan.result, plan.staging, plan.limit_ms);
        struct stat recorded {};
        const bool written = write_result(plan.result, plan.staging, outcome, &recorded);
        if (outcome == 0 || attempt >= plan.retries || !written) {
            ::_exit(0);
        }
        // Not holding the lock while waiting: a start asked for meanwhile is not ignored.
        ::close(lock);
        sleep_ms(plan.retry_delay_ms);
        lock = ::open(plan.lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::_exit(0); // a run is under way: its outcome stands
        }
        if (!same_result_file(plan.result, recorded)) {
            ::_exit(0); // another run has been recorded since ours failed
        }
    }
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
    const SupervisorPlan plan{
        .argv = argv.data(),
        .result = run.result_path.c_str(),
        .staging = staging.c_str(),
        .lock_path = run.lock_path.c_str(),
        .lock_fd = lock.get(),
        .limit_ms = run.limit.count(),
        .retries = run.retries,
        .retry_delay_ms = run.retry_delay.count(),
    };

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
            supervise(plan);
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
