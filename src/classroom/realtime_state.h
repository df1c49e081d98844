// The managed state of the realtime session with the classroom service: the realtime client
// shared by every session, and the slot that holds the current session, if any.
#pragma once

#include "classroom/native_auth_state.h"
#include "platform/http.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <memory>
#include <string>

namespace orvane::classroom {

// The realtime client: like the API client but 75 s for the whole request (a long poll is
// held up to 55 s), and it follows at most ten HTTPS redirects, carrying the classroom token
// only while the address stays on the service's own origin.
platform::HttpClientSettings realtime_client_settings();

// One running session as the slot keeps it; its content belongs to the session task.
struct RealtimeSession;

struct ClassroomRealtimeState {
    ClassroomRealtimeState(platform::HttpClient realtime, std::string base)
        : client(std::move(realtime)), api_base(std::move(base)) {}
    ClassroomRealtimeState(const ClassroomRealtimeState&) = delete;
    ClassroomRealtimeState& operator=(const ClassroomRealtimeState&) = delete;

    const platform::HttpClient client;
    // The classroom service's API base ("https://host/v1").
    const std::string api_base;
    // Guards `session`; held only for short steps, never across a wait. A poisoned slot
    // reports the realtime state as unavailable.
    PoisonableMutex session_lock;
    std::shared_ptr<RealtimeSession> session; // empty at start
};

// A new state with the realtime client and an empty slot. Fails with the HTTP client's error.
[[nodiscard]] Result<std::shared_ptr<ClassroomRealtimeState>>
build_realtime_state(std::string api_base = configured_api_base(),
                     platform::HttpClientSettings settings = realtime_client_settings());

} // namespace orvane::classroom
