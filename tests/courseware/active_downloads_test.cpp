/*
 * Checks ActiveDownloads, which hands out one registration guard per publication and version and
 * keeps a set of paused publications. Each registration carries a signal that reflects that set.
 * Registration, pause and resume report failure through Result, and the tests poison each mutex in
 * turn to check which calls fail and with what text.
 */
#include "courseware/active_downloads.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace orvane::courseware {
namespace {

const Uuid k_pub = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid k_ver = *Uuid::parse("33333333-3333-4333-8333-333333333333");

// The exception is thrown while the guard is held, which leaves the mutex poisoned; the catch
// swallows it so only that state remains for the next lock.
void poison(PoisonableMutex& mutex) {
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("holder crashed");
    } catch (const std::runtime_error&) {
    }
}

TEST(ActiveDownloads, AKeyIsRegisteredOnceUntilItsGuardGoes) {
    ActiveDownloads downloads;
    {
        auto first = downloads.register_download(k_pub, k_ver);
        ASSERT_TRUE(first);
        EXPECT_TRUE(*downloads.is_registered(k_pub, k_ver));
        // While the first guard is alive, registering the same key again is refused with the
        // already-downloading text.
        EXPECT_EQ(downloads.register_download(k_pub, k_ver).error().text,
                  k_text_already_downloading);
    }
    // The guard was destroyed at the end of the block, so the key is free and can be registered
    // again.
    EXPECT_FALSE(*downloads.is_registered(k_pub, k_ver));
    EXPECT_TRUE(downloads.register_download(k_pub, k_ver));
}

TEST(ActiveDownloads, APauseWaitsInTheSetUntilResumedOrConsumed) {
    ActiveDownloads downloads;
    // A pause recorded before any registration still applies: the registration that follows starts
    // with its signal already paused.
    ASSERT_TRUE(downloads.pause(k_pub));
    {
        auto paused = downloads.register_download(k_pub, k_ver);
        ASSERT_TRUE(paused);
        EXPECT_TRUE(paused->signal().paused());
    }
    // resume answers whether the publication was in the paused set: true the first time, false
    // once it has been removed.
    EXPECT_TRUE(*downloads.resume(k_pub));
    EXPECT_FALSE(*downloads.resume(k_pub)) << "a publication not in the set resolves too";
    auto running = downloads.register_download(k_pub, k_ver);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->signal().paused());
    // A waiter wakes on the change; resuming never clears a set signal.
    std::thread pauser([&] { (void)downloads.pause(k_pub); });
    // The pause comes from another thread while wait blocks; wait returns true once the signal
    // turns paused.
    EXPECT_TRUE(running->signal().wait({}));
    pauser.join();
    // resume removes the publication from the set, but the signal of the live registration stays
    // paused.
    EXPECT_TRUE(*downloads.resume(k_pub));
    EXPECT_TRUE(running->signal().paused());
}

TEST(ActiveDownloads, PoisonedLocksAnswerTheirTextAndAFailedPauseStaysInTheSet) {
    ActiveDownloads downloads;
    poison(downloads.registry_mutex());
    EXPECT_EQ(downloads.pause(k_pub).error().text, k_text_download_state_unavailable);
    EXPECT_EQ(downloads.register_download(k_pub, k_ver).error().text,
              k_text_download_state_unavailable);
    // pause failed on the poisoned registry, yet it had already added the publication, so resume
    // finds it and answers true.
    EXPECT_TRUE(*downloads.resume(k_pub)) << "the registry step failed, the set kept it";

    ActiveDownloads other;
    // With only the paused-set mutex poisoned, both registration and resume fail, so registration
    // also reads that set.
    poison(other.paused_mutex());
    EXPECT_EQ(other.register_download(k_pub, k_ver).error().text,
              k_text_download_state_unavailable);
    EXPECT_EQ(other.resume(k_pub).error().text, k_text_download_state_unavailable);
}

} // namespace
} // namespace orvane::courseware
