// The task runtime: one elastic pool of threads on which asynchronous commands, the realtime
// session, downloads and scheme responders run. A task may block (HTTP, files, hashing,
// processes), so the pool grows a thread whenever every thread is busy, up to a generous cap,
// and threads that stay idle retire. Cancellation is a std::stop_token handed to the task;
// tasks sleep with Clock::sleep_for, which wakes on it.
//
// The pool never answers commands itself: it only runs bodies. A body that throws is caught
// at the thread's entry and reported on standard error, and the pool carries on.
//
// A process ends through end_process_after_tasks(): its exit handlers and static objects
// (curl's and OpenSSL's global state among them) must not be torn down under a task that is
// still inside them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvane::runtime {

using TaskBody = std::move_only_function<void(std::stop_token)>;

namespace detail {
struct TaskState;
}

// What a spawner keeps of a task. Dropping it leaves the task running (a detached task).
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : m_state(std::move(state)) {}

    // Signals the task's stop token; the body decides when to notice it.
    void request_stop();
    // True once the body has returned, thrown, or been dropped unrun.
    bool done() const;
    // Blocks until done().
    void wait() const;
    // Blocks until done() or the time-out; answers done().
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<detail::TaskState> m_state;
};

class TaskPool {
public:
    struct Options {
        // An idle thread retires after this long without work.
        std::chrono::milliseconds idle_retire{std::chrono::seconds(10)};
        // Beyond this many threads, tasks wait in the queue for a free one.
        std::size_t max_threads = 512;
    };

    TaskPool();
    explicit TaskPool(Options options);
    // close() without a bound.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues the body and makes sure a thread will run it.
    TaskHandle spawn(TaskBody body);

    std::size_t thread_count() const;

    // Stops taking tasks (a later spawn() drops its body unrun), signals every running task's
    // stop token, drops the tasks still queued (their captures are destroyed unrun) and waits
    // up to `bound` for the running ones to end. Answers how many threads were still running a
    // task when the bound passed; 0 means every thread has ended, joined, its thread-local
    // clean-up done. A pool whose close() timed out must be left alive.
    std::size_t close(std::chrono::milliseconds bound = std::chrono::milliseconds::max());

private:
    struct Queued;
    void worker_loop();
    void start_thread_locked();
    void retire_current_thread_locked();
    std::vector<std::thread> take_retired();

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_threads_ended;
    std::deque<Queued> m_queue;
    std::stop_source m_shutdown;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_closing = false;
    // Every thread is joined, never detached: an ended task's thread still runs the
    // thread-local clean-up of the libraries it used, which must be over before the process
    // tears those libraries down. A thread that retires hands itself over for joining.
    std::unordered_map<std::thread::id, std::thread> m_workers;
    std::vector<std::thread> m_retired;
};

// The process-wide pool, created on first use and never destroyed: detached tasks may still be
// running when the process ends.
TaskPool& process_pool();

// spawn() on the process-wide pool.
TaskHandle spawn(TaskBody body);

// How long the end of a process waits for its tasks once they were asked to stop. Each task
// honours its stop token within a moment (sleeps wake on it, a transfer checks it at least
// once a second, hashing and copying between blocks); the bound leaves room for a loaded,
// sanitised build and is short enough that a quit never looks hung.
inline constexpr std::chrono::milliseconds k_task_stop_bound{std::chrono::seconds(5)};

// The last step of every main(): closes the process-wide pool (when it was ever made) within
// `bound`, then answers `exit_code` for main to return, so the exit handlers run with no task
// left. When a task is still running past the bound, it says so on standard error, flushes
// the standard streams and ends the process with `exit_code` at once, without exit handlers
// and static destructors: a store or download cut there is left as a kill leaves it.
int end_process_after_tasks(int exit_code, std::chrono::milliseconds bound = k_task_stop_bound);

} // namespace orvane::runtime
