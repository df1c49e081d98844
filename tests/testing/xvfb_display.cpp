/*
 * Starts Xvfb with -displayfd so the server picks a free display number and writes it to a pipe,
 * reads that number, and exports DISPLAY for this process. The constructor blocks until the number
 * arrives or the server fails, and the destructor terminates and reaps the server.
 */
#include "testing/xvfb_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::testing {
namespace {

// Long enough for a loaded machine; reached only when the server is broken.
constexpr int k_start_limit_ms = 60'000;

// Reads one byte at a time up to a newline, so "99\n" gives "99"; each byte may wait up to the
// limit, and end of file before any digit throws.
std::string read_display_number(int fd) {
    std::string number;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, k_start_limit_ms);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            throw std::runtime_error("Xvfb did not report its display");
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    if (number.empty()) {
        throw std::runtime_error("Xvfb ended without a display");
    }
    return number;
}

} // namespace

XvfbDisplay::XvfbDisplay() {
    int pipe_fds[2];
    // Close-on-exec keeps both original ends out of the server; only the duplicate becomes its
    // descriptor 3.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end goes to the server as descriptor 3, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten",
                                     "tcp",  "-screen",    "0", "1280x800x24"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that, should the server exit, the read end sees end of
    // file rather than waiting out the limit.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    try {
        m_display = ":" + read_display_number(pipe_fds[0]);
    } catch (...) {
        close(pipe_fds[0]);
        // A server that did not report is killed and reaped so no process or zombie is left.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        throw;
    }
    close(pipe_fds[0]);
    // Overwrites DISPLAY for this process, so clients connecting afterwards reach the new server.
    setenv("DISPLAY", m_display.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
    // SIGTERM lets Xvfb shut down; waitpid is retried when interrupted so a signal does not leave
    // the child unreaped.
    kill(m_pid, SIGTERM);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace orvane::testing
