// One long-poll exchange with the classroom service: GET /classroom/events/wait after a
// cursor, held by the service for 5 to 55 seconds, answered "idle" or "changed". The reply
// body is bounded to 64 KiB while it is read. Every failure is one "EVENT_WAIT_" code; they
// only choose the realtime session's delay and never reach the web interface.
#pragma once

#include "platform/http.h"
#include "records/event_wait.h"
#include "support/result.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_events_wait_path[] = "/classroom/events/wait";
inline constexpr char k_code_wait_request_id_invalid[] = "EVENT_WAIT_REQUEST_ID_INVALID";
inline constexpr char k_code_wait_cursor_invalid[] = "EVENT_WAIT_CURSOR_INVALID";
inline constexpr char k_code_wait_timeout[] = "EVENT_WAIT_NETWORK_TIMEOUT";
inline constexpr char k_code_wait_network[] = "EVENT_WAIT_NETWORK_ERROR";
inline constexpr char k_code_wait_rate_limited[] = "EVENT_WAIT_RATE_LIMITED";
inline constexpr char k_code_wait_unauthorized[] = "EVENT_WAIT_UNAUTHORIZED";
inline constexpr char k_code_wait_http_prefix[] = "EVENT_WAIT_HTTP_";
inline constexpr char k_code_wait_response_error[] = "EVENT_WAIT_RESPONSE_ERROR";
inline constexpr char k_code_wait_too_large[] = "EVENT_WAIT_RESPONSE_TOO_LARGE";
inline constexpr char k_code_wait_invalid[] = "EVENT_WAIT_RESPONSE_INVALID";

struct EventWaitRequest {
    std::string request_id; // checked, never sent
    std::string cursor;
    std::uint64_t wait = 0; // seconds, clamped to 5..55
};

// 1 to 20 ASCII digits: the only form a cursor is sent, stored or accepted in.
bool is_cursor_text(std::string_view cursor);

// The wait to send, or the request's code.
[[nodiscard]] Result<std::uint64_t> check_event_wait_request(const EventWaitRequest& request);

[[nodiscard]] Result<records::ClassroomEventWaitResult>
send_event_wait(const platform::HttpClient& client, std::string_view base, std::string_view token,
                const EventWaitRequest& request, std::stop_token stop = {});

} // namespace orvane::classroom
