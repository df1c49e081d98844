#include "support/runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

namespace orvane::runtime {

namespace detail {

struct TaskState {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false; // under mutex

    void mark_done() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    }
};

} // namespace detail

void TaskHandle::request_stop() {
    if (m_state) {
        m_state->stop.request_stop();
    }
}

bool TaskHandle::done() const {
    if (!m_state) {
        return true;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->done;
}

void TaskHandle::wait() const {
    if (!m_state) {
        return;
    }
    std::unique_lock lock(m_state->mutex);
    m_state->finished.wait(lock, [&] { return m_state->done; });
}

bool TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
    if (!m_state) {
        return true;
    }
    std::unique_lock lock(m_state->mutex);
    return m_state->finished.wait_for(lock, timeout, [&] { return m_state->done; });
}

struct TaskPool::Queued {
    TaskBody body;
    std::shared_ptr<detail::TaskState> state;
};

namespace {

void run_body(TaskBody& body, detail::TaskState& state) {
    // The thread entry is the boundary where an exception can go nowhere else; whoever needs
    // an answer from the body (a command) catches inside it.
    try {
        body(state.stop.get_token());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "task ended by an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "task ended by an exception\n");
    }
}

} // namespace

TaskPool::TaskPool() : TaskPool(Options{}) {}

TaskPool::TaskPool(Options options) : m_options(options) {}

TaskPool::~TaskPool() {
    (void)close();
}

std::size_t TaskPool::close(std::chrono::milliseconds bound) {
    std::deque<Queued> dropped;
    {
        std::unique_lock lock(m_mutex);
        m_closing = true;
        dropped.swap(m_queue);
    }
    m_shutdown.request_stop();
    m_work.notify_all();
    for (auto& item : dropped) {
        item.body = nullptr; // captures (such as a command's responder) go now, unrun
        item.state->mark_done();
    }
    std::size_t left = 0;
    {
        std::unique_lock lock(m_mutex);
        const auto ended = [&] {
            return m_threads == 0;
        };
        if (bound == std::chrono::milliseconds::max()) {
            m_threads_ended.wait(lock, ended);
        } else {
            (void)m_threads_ended.wait_for(lock, bound, ended);
        }
        left = m_threads;
    }
    for (auto& thread : take_retired()) {
        thread.join();
    }
    return left;
}

TaskHandle TaskPool::spawn(TaskBody body) {
    auto state = std::make_shared<detail::TaskState>();
    std::unique_lock lock(m_mutex);
    if (m_closing) {
        lock.unlock();
        body = nullptr;
        state->mark_done();
        return TaskHandle(state);
    }
    m_queue.push_back(Queued{std::move(body), state});
    // Every queued task needs a thread of its own unless an idle one will take it: a task may
    // block for as long as it likes, so waiting for a busy thread could wait forever.
    if (m_idle < m_queue.size() && m_threads < m_options.max_threads) {
        start_thread_locked();
    }
    if (m_threads == 0) {
        // Not even one thread could be started: nothing would ever run this task. Drop it so
        // that its captures answer whoever waits on them.
        Queued orphan = std::move(m_queue.back());
        m_queue.pop_back();
        lock.unlock();
        std::fprintf(stderr, "task dropped: no thread could be started\n");
        orphan.body = nullptr;
        orphan.state->mark_done();
        return TaskHandle(state);
    }
    lock.unlock();
    m_work.notify_one();
    for (auto& thread : take_retired()) {
        thread.join();
    }
    return TaskHandle(state);
}

std::vector<std::thread> TaskPool::take_retired() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_retired, {});
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void TaskPool::start_thread_locked() {
    try {
        // The new thread's first step takes m_mutex, held here: it finds itself registered.
        std::thread thread([this] { worker_loop(); });
        const auto id = thread.get_id();
        m_workers.emplace(id, std::move(thread));
        ++m_threads;
    } catch (const std::system_error& error) {
        // Out of threads: the queued task waits for one of the existing threads.
        std::fprintf(stderr, "task pool could not start a thread: %s\n", error.what());
    }
}

void TaskPool::worker_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool has_work = m_work.wait_for(lock, m_options.idle_retire,
                                              [&] { return m_closing || !m_queue.empty(); });
        --m_idle;
        if (m_closing || !has_work) {
            break;
        }
        Queued item = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        {
            // Closing the pool asks every running task to stop.
            std::stop_callback forward(m_shutdown.get_token(),
                                       [&stop = item.state->stop] { stop.request_stop(); });
            run_body(item.body, *item.state);
            item.body = nullptr; // captures go before the task counts as done
        }
        item.state->mark_done();
        lock.lock();
    }
    retire_current_thread_locked();
}

void TaskPool::retire_current_thread_locked() {
    auto self = m_workers.extract(std::this_thread::get_id());
    if (!self.empty()) {
        m_retired.push_back(std::move(self.mapped()));
    }
    --m_threads;
    if (m_threads == 0) {
        m_threads_ended.notify_all();
    }
}

namespace {

// Set once the process-wide pool exists, so the end of a process that never made one makes
// none.
std::atomic<TaskPool*> g_made_process_pool{nullptr};

} // namespace

TaskPool& process_pool() {
    // Leaked on purpose: end_process_after_tasks() closes it, and a task still running past
    // its bound must find it alive.
    static TaskPool* const pool = [] {
        auto* made = new TaskPool();
        g_made_process_pool.store(made);
        return made;
    }();
    return *pool;
}

TaskHandle spawn(TaskBody body) {
    return process_pool().spawn(std::move(body));
}

int end_process_after_tasks(int exit_code, std::chrono::milliseconds bound) {
    TaskPool* const pool = g_made_process_pool.load();
    if (pool == nullptr) {
        return exit_code;
    }
    const std::size_t left = pool->close(bound);
    if (left == 0) {
        return exit_code;
    }
    std::fprintf(stderr,
                 "%zu task(s) still running %lld ms after they were asked to stop; the process "
                 "ends without its exit handlers\n",
                 left, static_cast<long long>(bound.count()));
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace orvane::runtime
