// The managed state of the realtime session with the classroom service: the realtime client
// shared by every session, and the slot that holds the current session, if any.
#pragma once

#include "platform/http.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <memory>

namespace orvane::classroom {

// The realtime client: like the API client but 75 s for the whole request (a long poll is
// held up to 55 s), and it follows redirects, though only within the service's own origin:
// each request carries the classroom token, which must never reach another host.
platform::HttpClientSettings realtime_client_settings();

// One running session as the slot keeps it; its content belongs to the session task.
struct RealtimeSession;

struct ClassroomRealtimeState {
    explicit ClassroomRealtimeState(platform::HttpClient realtime) : client(std::move(realtime)) {}
    ClassroomRealtimeState(const ClassroomRealtimeState&) = delete;
    ClassroomRealtimeState& operator=(const ClassroomRealtimeState&) = delete;

    const platform::HttpClient client;
    // Guards `session`; held only for short steps, never across a wait. A poisoned slot
    // reports the realtime state as unavailable.
    PoisonableMutex session_lock;
    std::shared_ptr<RealtimeSession> session; // empty at start
};

// A new state with the realtime client and an empty slot. Fails with the HTTP client's error.
[[nodiscard]] Result<std::shared_ptr<ClassroomRealtimeState>> build_realtime_state();

} // namespace orvane::classroom
