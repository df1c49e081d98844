// The managed state of the classroom service's request road: the API client every relayed
// request and identity flow is sent with, and the two locks that keep identity exchanges and
// token rotations one at a time. The locks are held across blocking network work on the
// task runtime's threads, which may block.
#pragma once

#include "platform/http.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::classroom {

inline constexpr char k_classroom_user_agent[] = "Orvane/desktop";

// The API client: HTTPS only, 15 s to connect, 70 s for the whole request, and a redirect
// reply handed back unchanged: a relayed request must reach the service it was meant for.
platform::HttpClientSettings api_client_settings();

// When the classroom token was last checked with the service, for which identity
// generation, and how long that check counts.
struct LastRotation {
    std::chrono::steady_clock::time_point last_check;
    std::uint64_t generation = 0;
    std::chrono::seconds interval{0};
};

// The classroom service's API base of this build: its configured origin followed by "/v1".
std::string configured_api_base();

struct NativeAuthState {
    NativeAuthState(platform::HttpClient client, std::string base)
        : api_client(std::move(client)), api_base(std::move(base)) {}
    NativeAuthState(const NativeAuthState&) = delete;
    NativeAuthState& operator=(const NativeAuthState&) = delete;

    const platform::HttpClient api_client;
    // Every request's address is this followed by its path.
    const std::string api_base;
    // Held for a whole identity exchange; guards no value. Taken before `rotation_lock`.
    std::mutex identity_lock;
    // Held for a whole token rotation; guards `last_rotation`, empty at start.
    std::mutex rotation_lock;
    std::optional<LastRotation> last_rotation;
};

// A new state with the API client and both locks free. Fails with the HTTP client's error.
[[nodiscard]] Result<std::shared_ptr<NativeAuthState>>
build_api_client(std::string api_base = configured_api_base(),
                 platform::HttpClientSettings settings = api_client_settings());

} // namespace orvane::classroom
