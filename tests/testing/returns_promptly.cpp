/*
 * Runs `call` in a forked child and polls the child from the parent, so a call that blocks forever
 * costs only the deadline.
 */
#include "testing/returns_promptly.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::testing {

bool returns_promptly(const std::function<bool()>& call, std::chrono::seconds deadline) {
    const pid_t child = ::fork();
    // The child reports `call`'s answer as exit status 0 or 1; any other ending, such as a crash,
    // counts as false.
    if (child == 0) {
        ::_exit(call() ? 0 : 1);
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // Checked every 10 ms; past the deadline the child is killed and reaped so no zombie is
        // left.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

} // namespace orvane::testing
