// What the pet's code reaches outside itself: the window shell, the desktop, the clock, the
// managed DesktopState and the one call into the application (bringing the classroom window
// forward). The desktop run registers a PetEnvironment as managed state; tests register one
// with a FakeDesktop and a ManualClock. The pet never reaches the application folder's code.
#pragma once

#include "pet/desktop_state.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "support/clock.h"
#include "support/result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::pet {

// The two flags made with each pet window: `stop` ends its background thread and empties
// late ticks once the window is destroyed; `tick_in_flight` keeps at most one tick queued.
struct PetWindowFlags {
    std::atomic<bool> stop{false};
    std::atomic<bool> tick_in_flight{false};
};

enum class TickThread {
    Run,    // each pet window gets its background thread
    Manual, // no thread: the test wakes the window itself (pet_window_wake)
};

struct PetEnvironment {
    std::shared_ptr<platform::Desktop> desktop;
    Clock* clock = &system_clock();
    std::function<Result<void>(platform::Shell&)> show_classroom_window;
    TickThread tick_thread = TickThread::Run;

    // The flags of the pet window created last (tests drive its wakes with them).
    std::shared_ptr<PetWindowFlags> window_flags() const {
        std::lock_guard lock(m_mutex);
        return m_window_flags;
    }
    void set_window_flags(std::shared_ptr<PetWindowFlags> flags) {
        std::lock_guard lock(m_mutex);
        m_window_flags = std::move(flags);
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<PetWindowFlags> m_window_flags;
};

// Everything one pet operation works with. Cheap to copy; a window's thread keeps a copy.
struct PetContext {
    platform::Shell* shell = nullptr;
    std::shared_ptr<DesktopState> state;
    std::shared_ptr<PetEnvironment> environment;

    platform::Shell& window_shell() const { return *shell; }
    DesktopState& desktop_state() const { return *state; }
    platform::Desktop& desktop() const { return *environment->desktop; }
    Clock& clock() const { return *environment->clock; }
};

} // namespace orvane::pet
