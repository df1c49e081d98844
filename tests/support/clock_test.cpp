#include "support/clock.h"

#include <gtest/gtest.h>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepAdvancesBothClocksUnlessStopped) {
    ManualClock clock(5'000);
    const auto start = clock.monotonic();
    EXPECT_TRUE(clock.sleep_for(1500ms, {}));
    EXPECT_EQ(clock.unix_millis(), 6'500);
    EXPECT_EQ(clock.unix_seconds(), 6);
    EXPECT_EQ(clock.monotonic() - start, 1500ms);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
    EXPECT_EQ(clock.unix_millis(), 6'500);

    // Setting the wall clock back leaves the monotonic clock alone.
    clock.set_unix_millis(0);
    EXPECT_EQ(clock.monotonic() - start, 1500ms);
}

TEST(SystemClock, SleepWakesOnStop) {
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    // An hour-long sleep returns as soon as the stop arrives.
    EXPECT_FALSE(system_clock().sleep_for(std::chrono::hours(1), stop.get_token()));
    stopper.join();
}

} // namespace
} // namespace orvane
