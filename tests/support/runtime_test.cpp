#include "support/clock.h"
#include "support/runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; tasks count themselves in while they wait at it.
class Gate {
public:
    void arrive_and_wait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool wait_for_arrivals(int count, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_arrived >= count; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

TEST(TaskPool, RunsATaskAndReportsItDone) {
    TaskPool pool;
    std::atomic<int> ran = 0;
    TaskHandle handle = pool.spawn([&](std::stop_token) { ran = 42; });
    handle.wait();
    EXPECT_TRUE(handle.done());
    EXPECT_EQ(ran, 42);
}

TEST(TaskPool, BlockingTasksDoNotStarveEachOther) {
    // Forty tasks that all block until every one of them has started: a pool with a fixed
    // number of threads smaller than that would never get them all in.
    constexpr int k_tasks = 40;
    TaskPool pool;
    Gate gate;
    std::vector<TaskHandle> handles;
    for (int i = 0; i < k_tasks; ++i) {
        handles.push_back(pool.spawn([&](std::stop_token) { gate.arrive_and_wait(); }));
    }
    const bool all_started = gate.wait_for_arrivals(k_tasks, 60s);
    gate.open();
    ASSERT_TRUE(all_started);
    for (auto& handle : handles) {
        handle.wait();
    }
}

TEST(TaskPool, CappedPoolQueuesTasksUntilAThreadIsFree) {
    TaskPool pool(TaskPool::Options{.idle_retire = 10s, .max_threads = 2});
    Gate gate;
    std::atomic<int> finished = 0;
    std::vector<TaskHandle> handles;
    for (int i = 0; i < 6; ++i) {
        handles.push_back(pool.spawn([&](std::stop_token) {
            gate.arrive_and_wait();
            ++finished;
        }));
    }
    ASSERT_TRUE(gate.wait_for_arrivals(2, 60s));
    EXPECT_LE(pool.thread_count(), 2u);
    gate.open();
    for (auto& handle : handles) {
        handle.wait();
    }
    EXPECT_EQ(finished, 6);
}

TEST(TaskPool, IdleThreadsRetire) {
    TaskPool pool(TaskPool::Options{.idle_retire = 20ms, .max_threads = 64});
    Gate gate;
    std::vector<TaskHandle> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(pool.spawn([&](std::stop_token) { gate.arrive_and_wait(); }));
    }
    ASSERT_TRUE(gate.wait_for_arrivals(4, 60s));
    EXPECT_EQ(pool.thread_count(), 4u);
    gate.open();
    for (auto& handle : handles) {
        handle.wait();
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
    // A retired pool still runs new work.
    std::atomic<bool> ran = false;
    pool.spawn([&](std::stop_token) { ran = true; }).wait();
    EXPECT_TRUE(ran);
}

TEST(TaskPool, StopRequestWakesASleepingTask) {
    TaskPool pool;
    std::atomic<int> slept_fully = -1;
    TaskHandle handle = pool.spawn(
        [&](std::stop_token stop) { slept_fully = system_clock().sleep_for(1h, stop) ? 1 : 0; });
    handle.request_stop();
    handle.wait();
    EXPECT_EQ(slept_fully, 0);
}

TEST(TaskPool, AThrowingTaskEndsAloneAndThePoolCarriesOn) {
    TaskPool pool(TaskPool::Options{.idle_retire = 10s, .max_threads = 1});
    TaskHandle thrower = pool.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
    thrower.wait();
    EXPECT_TRUE(thrower.done());
    std::atomic<bool> ran = false;
    pool.spawn([&](std::stop_token) { ran = true; }).wait();
    EXPECT_TRUE(ran);
}

TEST(TaskPool, ClosingThePoolStopsRunningTasksAndDropsQueuedOnes) {
    // A task's captures must go when it will never run: a command's responder among them
    // answers its caller when it is destroyed.
    struct DropSignal {
        std::atomic<int>* dropped;
        ~DropSignal() {
            if (dropped != nullptr) {
                ++*dropped;
            }
        }
        DropSignal(std::atomic<int>* counter) : dropped(counter) {}
        DropSignal(DropSignal&& other) noexcept : dropped(std::exchange(other.dropped, nullptr)) {}
    };
    std::atomic<int> dropped = 0;
    std::atomic<bool> saw_stop = false;
    TaskHandle queued;
    {
        TaskPool pool(TaskPool::Options{.idle_retire = 10s, .max_threads = 1});
        std::promise<void> started;
        pool.spawn([&](std::stop_token stop) {
            started.set_value();
            saw_stop = !system_clock().sleep_for(1h, stop);
        });
        queued = pool.spawn([signal = DropSignal(&dropped)](std::stop_token) {});
        started.get_future().wait();
    }
    EXPECT_TRUE(saw_stop);
    EXPECT_TRUE(queued.done());
    EXPECT_EQ(dropped, 1);
}

// A library's per-thread state, cleaned up when its thread ends, after the task has returned:
// the clean-up that exit handlers must not run under.
struct ThreadCleanUp {
    std::atomic<bool>* done = nullptr;
    ~ThreadCleanUp() {
        if (done != nullptr) {
            std::this_thread::sleep_for(200ms);
            *done = true;
        }
    }
};

TEST(TaskPool, ClosingWaitsForEachThreadsOwnCleanUp) {
    std::atomic<bool> cleaned = false;
    TaskPool pool;
    pool.spawn([&](std::stop_token) {
            thread_local ThreadCleanUp clean_up;
            clean_up.done = &cleaned;
        })
        .wait();
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(pool.close(10s), 0u);
    EXPECT_TRUE(cleaned);
}

TEST(TaskPool, ClosingWithABoundReportsTasksStillRunningPastIt) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> saw_stop = false;
    TaskPool pool;
    Gate started;
    // One task that stops when asked, one that keeps running until the test lets it go.
    pool.spawn([&](std::stop_token stop) {
        started.arrive_and_wait();
        saw_stop = !system_clock().sleep_for(1h, stop);
    });
    pool.spawn([&, released](std::stop_token) {
        started.arrive_and_wait();
        released.wait();
    });
    ASSERT_TRUE(started.wait_for_arrivals(2, 10s));
    started.open();
    EXPECT_EQ(pool.close(300ms), 1u);
    EXPECT_TRUE(saw_stop);
    std::atomic<bool> ran_after_close = false;
    EXPECT_TRUE(pool.spawn([&](std::stop_token) { ran_after_close = true; }).done());
    EXPECT_FALSE(ran_after_close);
    release.set_value();
    EXPECT_EQ(pool.close(10s), 0u);
}

// The exit handler tells by the process's exit status whether the task had ended when it ran.
constexpr int k_ended_before_exit_handlers = 40;
constexpr int k_running_under_exit_handlers = 41;
constexpr int k_asked_exit_code = 5;
std::atomic<bool> g_task_ended = false;

void exit_handler_reporting_the_task() {
    std::_Exit(g_task_ended ? k_ended_before_exit_handlers : k_running_under_exit_handlers);
}

// In a child process: a task on the process-wide pool that takes `stop_takes` to stop once
// asked, an exit handler, then the end of the process.
[[noreturn]] void end_with_a_task(std::chrono::milliseconds stop_takes,
                                  std::chrono::milliseconds bound) {
    std::atexit(exit_handler_reporting_the_task);
    Gate started;
    spawn([&started, stop_takes](std::stop_token stop) {
        started.arrive_and_wait();
        (void)system_clock().sleep_for(1h, stop);
        std::this_thread::sleep_for(stop_takes);
        g_task_ended = true;
    });
    (void)started.wait_for_arrivals(1, 10s);
    started.open();
    std::exit(end_process_after_tasks(k_asked_exit_code, bound));
}

TEST(ProcessEnd, ExitHandlersRunOnlyAfterEveryTaskHasEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_with_a_task(300ms, 10s),
                ::testing::ExitedWithCode(k_ended_before_exit_handlers), "");
}

TEST(ProcessEnd, ATaskStillRunningPastTheBoundEndsTheProcessWithoutExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_with_a_task(1h, 300ms), ::testing::ExitedWithCode(k_asked_exit_code),
                "1 task\\(s\\) still running 300 ms after they were asked to stop");
}

TEST(ProcessPool, IsOneSharedPool) {
    EXPECT_EQ(&process_pool(), &process_pool());
    std::atomic<bool> ran = false;
    spawn([&](std::stop_token) { ran = true; }).wait();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace orvane::runtime
