#include "platform/linux/task_supervisor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::platform::task_supervisor {
namespace {

// The argument vector after the shown name: fixed fields, then the command and its arguments.
enum Field : int {
    lock_fd_field = 1,
    limit_field,
    retries_field,
    retry_delay_field,
    lock_path_field,
    result_path_field,
    command_field,
};

// The longest time limit or retry delay the supervisor takes: the run's deadline, the start's
// monotonic time added to it, cannot overflow.
constexpr long long k_longest_ms = LLONG_MAX / 4;

// Replaces the result file as a whole. `written`, when given, receives the identity of the file
// written, so that a later replacement by anyone else shows.
bool write_result(const char* path, const char* staging, long value,
                  struct stat* written = nullptr) {
    const std::string text = std::to_string(value);
    const int fd = ::open(staging, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Users' programs read the last result, whatever the umask of whoever started the run.
    bool done = ::fchmod(fd, 0644) == 0 &&
                ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                ::fsync(fd) == 0;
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
// signal).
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

struct Plan {
    char* const* argv;
    const char* result;
    std::string staging;
    const char* lock_path;
    int lock_fd;
    std::int64_t limit_ms;
    int retries;
    std::int64_t retry_delay_ms;
};

// A whole decimal number from `low` to `high`; none for anything else.
std::optional<long long> number(const char* text, long long low, long long high) {
    if (*text == '\0') {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<Plan> read_plan(int argc, char** argv) {
    if (argc <= command_field) {
        return std::nullopt;
    }
    const auto lock_fd = number(argv[lock_fd_field], STDERR_FILENO + 1, INT_MAX);
    const auto limit = number(argv[limit_field], 0, k_longest_ms);
    const auto retries = number(argv[retries_field], 0, INT_MAX);
    const auto retry_delay = number(argv[retry_delay_field], 0, k_longest_ms);
    if (!lock_fd || !limit || !retries || !retry_delay ||
        ::fcntl(static_cast<int>(*lock_fd), F_GETFD) < 0) {
        return std::nullopt;
    }
    return Plan{
        .argv = argv + command_field,
        .result = argv[result_path_field],
        .staging = std::string(argv[result_path_field]) + ".tmp",
        .lock_path = argv[lock_path_field],
        .lock_fd = static_cast<int>(*lock_fd),
        .limit_ms = *limit,
        .retries = static_cast<int>(*retries),
        .retry_delay_ms = *retry_delay,
    };
}

// The supervisor's whole life, holding the run lock it was handed.
[[noreturn]] void supervise(const Plan& plan) {
    // The command does not inherit the lock: should the supervisor die, the lock goes with it.
    ::fcntl(plan.lock_fd, F_SETFD, FD_CLOEXEC);
    int lock = plan.lock_fd;
    for (int attempt = 0;; ++attempt) {
        const long outcome = run_once(plan.argv, plan.result, plan.staging.c_str(), plan.limit_ms);
        struct stat recorded {};
        const bool written = write_result(plan.result, plan.staging.c_str(), outcome, &recorded);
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

// Runs before `main` (and before the program's own static objects) in every executable that
// can start a supervisor, since it lives in the module that starts one; glibc hands the
// functions of .init_array the program's arguments. Without the marker it does nothing.
__attribute__((constructor(101))) void become_supervisor_when_marked(int argc, char** argv,
                                                                     char** /*environment*/) {
    const char* marker = ::secure_getenv(k_marker_name);
    if (marker == nullptr || std::strcmp(marker, "1") != 0) {
        return;
    }
    ::unsetenv(k_marker_name);
    const auto plan = read_plan(argc, argv);
    if (!plan) {
        ::_exit(127);
    }
    supervise(*plan);
}

} // namespace

std::vector<std::string> arguments(const SupervisedRun& run, int lock_fd, std::string shown_name) {
    std::vector<std::string> words(command_field);
    words[0] = std::move(shown_name);
    words[lock_fd_field] = std::to_string(lock_fd);
    // Below zero each of these means what zero means.
    words[limit_field] = std::to_string(std::clamp<long long>(run.limit.count(), 0, k_longest_ms));
    words[retries_field] = std::to_string(std::max(run.retries, 0));
    words[retry_delay_field] =
        std::to_string(std::clamp<long long>(run.retry_delay.count(), 0, k_longest_ms));
    words[lock_path_field] = run.lock_path;
    words[result_path_field] = run.result_path;
    words.push_back(run.program);
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    return words;
}

std::vector<std::string> environment(char* const* caller_environment) {
    std::vector<std::string> entries;
    const std::string own = std::string(k_marker_name) + "=";
    for (char* const* entry = caller_environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with(own)) {
            entries.emplace_back(*entry);
        }
    }
    entries.emplace_back(k_marker_entry);
    return entries;
}

} // namespace orvane::platform::task_supervisor
