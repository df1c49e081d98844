/*
 * Tests that a PoisonableMutex is marked poisoned when an exception unwinds through a holder's
 * guard, so later lockers can see it, and that a lock taken and released inside a destructor
 * during some other unwinding is not marked.
 */
#include "support/poisonable_mutex.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace orvane {
namespace {

TEST(PoisonableMutex, AThrowingHolderMarksTheLockForLaterTakers) {
    PoisonableMutex mutex;
    {
        auto guard = mutex.lock();
        EXPECT_FALSE(guard.poisoned());
    }
    EXPECT_FALSE(mutex.lock().poisoned());
    EXPECT_THROW(
        {
            auto guard = mutex.lock();
            throw std::runtime_error("holder fails");
        },
        std::runtime_error);
    auto guard = mutex.lock();
    EXPECT_TRUE(guard.poisoned());
}

TEST(PoisonableMutex, ALockTakenDuringUnwindingIsNotPoisonedByThatUnwinding) {
    PoisonableMutex mutex;
    // Its destructor takes and releases the lock while the unrelated exception is unwinding.
    struct TakesLockInDestructor {
        PoisonableMutex& mutex;
        ~TakesLockInDestructor() { auto guard = mutex.lock(); }
    };
    EXPECT_THROW(
        {
            TakesLockInDestructor taker{mutex};
            throw std::runtime_error("unrelated");
        },
        std::runtime_error);
    EXPECT_FALSE(mutex.lock().poisoned());
}

} // namespace
} // namespace orvane
