// A mutex that remembers a holder which left by an exception. Later takers still get the
// lock, see the mark and decide: most areas then report themselves temporarily unavailable
// instead of trusting state that a half-finished update may have left behind.
#pragma once

#include <exception>
#include <mutex>

namespace orvane {

class PoisonableMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonableMutex& owner)
            : m_owner(owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > m_exceptions) {
                m_owner.m_poisoned = true;
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        // True when an earlier holder ended by an exception while holding the lock.
        bool poisoned() const { return m_owner.m_poisoned; }

    private:
        PoisonableMutex& m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    [[nodiscard]] Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    bool m_poisoned = false; // written and read only under m_mutex
};

} // namespace orvane
