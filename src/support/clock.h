// Time as the program sees it: wall-clock seconds and milliseconds since the Unix epoch, a
// monotonic clock for freshness and time-outs, and a sleep that wakes on cancellation.
// Everything that depends on time takes a Clock so tests can drive it by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace orvane {

class Clock {
public:
    using Monotonic = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual std::int64_t unix_seconds() const = 0;
    virtual std::int64_t unix_millis() const = 0;
    virtual Monotonic monotonic() const = 0;
    // Sleeps for the duration unless the stop token is signalled first; answers false when it
    // was stopped.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t unix_seconds() const override;
    std::int64_t unix_millis() const override;
    Monotonic monotonic() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
};

// The process's system clock; stateless, so sharing it is not shared mutable state.
Clock& system_clock();

// A clock moved only by the test. Sleeping advances it at once, so code that waits finishes
// without real delays.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t unix_millis = 1'700'000'000'000);

    std::int64_t unix_seconds() const override;
    std::int64_t unix_millis() const override;
    Monotonic monotonic() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;

    void advance(std::chrono::milliseconds step);
    void set_unix_millis(std::int64_t unix_millis);

private:
    mutable std::mutex m_mutex;
    std::int64_t m_unix_millis;
    std::chrono::nanoseconds m_monotonic{std::chrono::hours(1000)};
};

} // namespace orvane
