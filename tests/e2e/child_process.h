// A program the end-to-end tests start: its standard output and error collected as it goes,
// its standard input a pipe the test writes lines into.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The spawned program's environment starts from this process's own environment, read through
// `environ`.
extern char** environ;

namespace orvane::testing {

using namespace std::chrono_literals;

// A program running in the background, its standard output and error collected as it goes.
class Child {
public:
    // Starts `program` with `args`, with `env` entries overriding inherited variables of the same
    // name. The reader thread starts last, and it captures `this`.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
        int fds[2];
        int input[2];
        // O_CLOEXEC keeps the test's ends of both pipes out of the child. The dup2 copies onto
        // descriptors 0, 1 and 2 do not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        m_input = input[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Standard error shares the output pipe with standard output, so `m_output` holds both in
        // the order the pipe delivered them.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argv_text) {
            // These pointers point into `argv_text`, which must outlive the posix_spawn call
            // below.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // An inherited entry is dropped when `env` names it. For example, an inherited HOME=/a
            // with `env` {HOME: /b} leaves only HOME=/b. An entry without '=' is compared by its
            // whole text.
            if (!env.contains(text.substr(0, text.find('=')))) {
                env_text.push_back(text);
            }
        }
        for (const auto& [name, value] : env) {
            env_text.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : env_text) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const int spawned =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's copy of the output write end lets the reader see end of file once
        // the child side closes it.
        close(fds[1]);
        close(input[0]);
        if (spawned != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start " + program);
        }
        // Reads until end of file or an error other than EINTR. Each chunk is appended under the
        // mutex and wakes waiters, and `m_closed` is set last.
        m_reader = std::thread([this, fd = fds[0]] {
            char buffer[4096];
            for (;;) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                std::lock_guard lock(m_mutex);
                m_output.append(buffer, static_cast<std::size_t>(got));
                m_changed.notify_all();
            }
            close(fd);
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_changed.notify_all();
        });
    }

    // Closing the input gives the program end of file. A program `wait_exit` has not reaped is
    // killed and reaped. The join then waits for the reader to reach end of file.
    ~Child() {
        close(m_input);
        if (!m_exit) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        m_reader.join();
    }

    // Waits until the output holds `text`; false when the limit passes first.
    bool wait_for(const std::string& text, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(m_mutex);
        // Also stops on `m_closed`, so a program that has finished does not hold the wait for the
        // full limit. The second find decides the result.
        return m_changed.wait_for(lock, limit, [&] {
            return m_output.find(text) != std::string::npos || m_closed;
        }) && m_output.find(text) != std::string::npos;
    }

    // The exit code, or nothing when the process has not ended within the limit.
    std::optional<int> wait_exit(std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_exit && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                // A signal death maps to 128 plus the signal number, so SIGKILL (9) gives 137.
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // Polls with WNOHANG so the deadline is kept instead of blocking in waitpid.
            std::this_thread::sleep_for(20ms);
        }
        return m_exit;
    }

    // Writes `text` and a line end to the program's standard input.
    void write_line(const std::string& text) {
        const std::string bytes = text + "\n";
        for (std::size_t done = 0; done < bytes.size();) {
            // Partial writes continue from `done`. EINTR is retried, and any other failure or a
            // zero-byte write throws.
            const ssize_t wrote = write(m_input, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                throw std::runtime_error("cannot write to the program's input");
            }
            done += static_cast<std::size_t>(wrote);
        }
    }

    std::string output() {
        std::lock_guard lock(m_mutex);
        // Returns a copy taken under the lock, so callers get a consistent snapshot while the
        // reader keeps appending.
        return m_output;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_closed = false;
    // Set once the process is reaped; the destructor then skips kill and waitpid.
    std::optional<int> m_exit;
};

} // namespace orvane::testing
