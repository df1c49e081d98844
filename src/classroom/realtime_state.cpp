/*
 * Builds the realtime client's settings from the API client's own, and wraps a newly created HTTP
 * client in a shared realtime state, passing the client's creation error on unchanged.
 */
#include "classroom/realtime_state.h"

#include "classroom/native_auth_state.h"

namespace orvane::classroom {

platform::HttpClientSettings realtime_client_settings() {
    using namespace std::chrono_literals;
    platform::HttpClientSettings settings = api_client_settings();
    // 75 s leaves 20 s beyond a 55 s long-poll hold.
    settings.request_timeout = 75s;
    settings.redirects = platform::RedirectPolicy::credential_safe;
    return settings;
}

Result<std::shared_ptr<ClassroomRealtimeState>>
build_realtime_state(std::string api_base, platform::HttpClientSettings settings) {
    auto client = platform::HttpClient::create(std::move(settings));
    if (!client) {
        return std::unexpected(client.error());
    }
    return std::make_shared<ClassroomRealtimeState>(std::move(*client), std::move(api_base));
}

} // namespace orvane::classroom
