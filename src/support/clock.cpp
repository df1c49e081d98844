/*
 * Provides two Clock implementations: SystemClock reads the real wall and steady clocks, while
 * ManualClock holds both readings as values that only advance() and set_unix_millis() change,
 * under one mutex.
 */
#include "support/clock.h"

namespace orvane {

std::int64_t SystemClock::unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t SystemClock::unix_millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Clock::Monotonic SystemClock::monotonic() const {
    return std::chrono::steady_clock::now();
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies this variable: the wait ends on the time-out or on the stop request.
    wake.wait_for(lock, stop, duration, [] { return false; });
    // True only when the full duration passed without a stop request.
    return !stop.stop_requested();
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(std::int64_t unix_millis) : m_unix_millis(unix_millis) {}

std::int64_t ManualClock::unix_seconds() const {
    // Integer division truncates toward zero: 1999 ms gives 1 s, and -1500 ms gives -1 s.
    return unix_millis() / 1000;
}

std::int64_t ManualClock::unix_millis() const {
    std::lock_guard lock(m_mutex);
    return m_unix_millis;
}

Clock::Monotonic ManualClock::monotonic() const {
    std::lock_guard lock(m_mutex);
    // Counts from the steady clock's epoch by the total advanced; set_unix_millis() never moves
    // it.
    return Monotonic(std::chrono::duration_cast<Monotonic::duration>(m_monotonic));
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    // Never blocks: a sleep that is not stopped advances both readings by the whole duration at
    // once.
    if (stop.stop_requested()) {
        return false;
    }
    advance(duration);
    return true;
}

void ManualClock::advance(std::chrono::milliseconds step) {
    std::lock_guard lock(m_mutex);
    m_unix_millis += step.count();
    m_monotonic += step;
}

void ManualClock::set_unix_millis(std::int64_t unix_millis) {
    std::lock_guard lock(m_mutex);
    m_unix_millis = unix_millis;
}

} // namespace orvane
