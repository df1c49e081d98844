// The task runtime: one elastic pool of threads on which asynchronous commands, the realtime
// session, downloads and scheme responders run. A task may block (HTTP, files, hashing,
// processes), so the pool grows a thread whenever every thread is busy, up to a generous cap,
// and threads that stay idle retire. Cancellation is a std::stop_token handed to the task;
// tasks sleep with Clock::sleep_for, which wakes on it.
//
// The pool never answers commands itself: it only runs bodies. A body that throws is caught
// at the thread's entry and reported on standard error, and the pool carries on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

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
    // Stops taking tasks, signals every running task's stop token, drops the tasks still
    // queued (their captures are destroyed unrun) and waits for every thread to end.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues the body and makes sure a thread will run it.
    TaskHandle spawn(TaskBody body);

    std::size_t thread_count() const;

private:
    struct Queued;
    void worker_loop();
    void start_thread_locked();

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_threads_ended;
    std::deque<Queued> m_queue;
    std::stop_source m_shutdown;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_closing = false;
};

// The process-wide pool, created on first use and never destroyed: detached tasks may still be
// running when the process ends.
TaskPool& process_pool();

// spawn() on the process-wide pool.
TaskHandle spawn(TaskBody body);

} // namespace orvane::runtime
