// The one road by which the native side speaks to the classroom service with the API client:
// the relay, the token rotation, the identity flows and the teacher refresh and logout all
// send through here. It adds the service's fixed headers, bounds what it sends (8 MiB) and
// what it accepts (32 MiB, by declared length and while reading), and turns any reply, of any
// status, into a `ClassroomApiResponse`; only a failure to get a reply is an error, always
// one code text. It never retries, never follows a redirect, takes no lock and stores nothing.
#pragma once

#include "platform/http.h"
#include "support/result.h"

#include "json/value.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr std::size_t k_max_request_body = 8 * 1024 * 1024;
inline constexpr std::uint64_t k_max_reply_body = 32 * 1024 * 1024;

inline constexpr char k_code_body_invalid[] = "NATIVE_API_BODY_INVALID";
inline constexpr char k_code_body_too_large[] = "NATIVE_API_BODY_TOO_LARGE";
inline constexpr char k_code_timeout[] = "NATIVE_API_TIMEOUT";
inline constexpr char k_code_network_error[] = "NATIVE_API_NETWORK_ERROR";
inline constexpr char k_code_response_too_large[] = "NATIVE_API_RESPONSE_TOO_LARGE";
inline constexpr char k_code_response_error[] = "NATIVE_API_RESPONSE_ERROR";

// A reply of the service as the web interface receives it. `request_id` and `retry_after` are
// the headers' values when they hold only visible ASCII and tabs, else empty, never absent.
struct ClassroomApiResponse {
    std::uint16_t status = 0;
    json::Value body;
    std::string request_id;
    std::string retry_after;

    friend bool operator==(const ClassroomApiResponse&, const ClassroomApiResponse&) = default;
};

// {"status":…,"body":…,"requestId":…,"retryAfter":…}, compact, in this order.
std::string serialize_classroom_api_response(const ClassroomApiResponse& response);

// Where requests go: the API client and the service's base address ("https://host/v1").
struct ClassroomService {
    const platform::HttpClient& client;
    std::string_view base;
    // The reply bound; only tests of the bound itself lower it.
    std::uint64_t max_reply = k_max_reply_body;
};

struct ClassroomRequest {
    std::string_view method; // one of the service's methods, sent as given
    std::string_view path;   // appended to the base unchanged, query included
    std::optional<std::string_view> token;
    std::string_view key; // empty: no idempotency-key header
    const json::Value* body = nullptr;
};

[[nodiscard]] Result<ClassroomApiResponse> send_classroom_request(const ClassroomService& service,
                                                                  const ClassroomRequest& request,
                                                                  std::stop_token stop = {});

// Whether a header value we did not write ourselves may be sent: visible ASCII and blanks
// only, so no line break or other byte can change what reaches the wire.
bool is_sendable_header_value(std::string_view value);

} // namespace orvane::classroom
