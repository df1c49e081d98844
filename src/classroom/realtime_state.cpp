#include "classroom/realtime_state.h"

#include "classroom/native_auth_state.h"

namespace orvane::classroom {

platform::HttpClientSettings realtime_client_settings() {
    using namespace std::chrono_literals;
    platform::HttpClientSettings settings = api_client_settings();
    settings.request_timeout = 75s;
    settings.redirects = platform::RedirectPolicy::same_origin;
    return settings;
}

Result<std::shared_ptr<ClassroomRealtimeState>> build_realtime_state() {
    auto client = platform::HttpClient::create(realtime_client_settings());
    if (!client) {
        return std::unexpected(client.error());
    }
    return std::make_shared<ClassroomRealtimeState>(std::move(*client));
}

} // namespace orvane::classroom
