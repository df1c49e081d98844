#include "support/clock.h"
#include "support/runtime.h"

#include <atomic>
#include <condition_variable>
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

TEST(ProcessPool, IsOneSharedPool) {
    EXPECT_EQ(&process_pool(), &process_pool());
    std::atomic<bool> ran = false;
    spawn([&](std::stop_token) { ran = true; }).wait();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace orvane::runtime
