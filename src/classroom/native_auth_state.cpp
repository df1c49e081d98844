/*
 * Assembles the classroom API client from fixed settings and the build's configured base, and
 * wraps both in a new shared state.
 */
#include "classroom/native_auth_state.h"

namespace orvane::classroom {

platform::HttpClientSettings api_client_settings() {
    using namespace std::chrono_literals;
    platform::HttpClientSettings settings;
    settings.user_agent = k_classroom_user_agent;
    settings.connect_timeout = 15s;
    settings.request_timeout = 70s;
    settings.redirects = platform::RedirectPolicy::none;
    return settings;
}

std::string configured_api_base() {
    // The value comes from a build-time macro, so it cannot change at run time.
    return ORVANE_CLASSROOM_API_BASE;
}

Result<std::shared_ptr<NativeAuthState>> build_api_client(std::string api_base,
                                                          platform::HttpClientSettings settings) {
    // If client creation fails, its error is returned unchanged and no state is built.
    auto client = platform::HttpClient::create(std::move(settings));
    if (!client) {
        return std::unexpected(client.error());
    }
    return std::make_shared<NativeAuthState>(std::move(*client), std::move(api_base));
}

} // namespace orvane::classroom
