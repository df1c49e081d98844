// What the relay and the token rotation work with: the request road's state (API client,
// base address, the two locks and the last rotation), the process's credential store, the
// emergency catalog's two hooks and the clock. Copyable, so a relay call can run on in a
// task of its own after its caller stopped waiting for it.
#pragma once

#include "classroom/credential_access.h"
#include "classroom/native_auth_state.h"
#include "classroom/request_sender.h"
#include "support/clock.h"
#include "support/result.h"

#include "json/value.h"
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::classroom {

// The emergency courseware catalog as the relay reaches it.
struct EmergencyHooks {
    // Feeds a 200 reply to GET /classroom/sync, sent under `generation`, into the catalog.
    std::function<Result<void>(const json::Value& body, std::uint64_t generation)> apply_snapshot;
    // The catalog must be checked with the service again before it is used.
    std::function<void()> require_refresh;
};

struct RelayContext {
    std::shared_ptr<NativeAuthState> auth;
    CredentialAccess* credentials = nullptr;
    EmergencyHooks emergency;
    const Clock* clock = nullptr;

    ClassroomService service() const { return {auth->api_client, auth->api_base}; }
};

} // namespace orvane::classroom
