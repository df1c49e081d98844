/*
 * Validates a long-poll request, sends it as a GET and reads a bounded reply into an event-wait
 * result. check_event_wait_request runs first and supplies the clamped wait used in the URL.
 * send_event_wait then maps each failure to one code, checking the status before the size and the
 * size before parsing.
 */
#include "classroom/event_wait.h"

#include "classroom/idempotency_key.h"
#include "classroom/request_sender.h"

#include <algorithm>

namespace orvane::classroom {
namespace {

// Waits outside 5..55 seconds are clamped, not rejected: 0 becomes 5 and 120 becomes 55.
constexpr std::uint64_t k_min_wait = 5;
constexpr std::uint64_t k_max_wait = 55;
constexpr std::size_t k_max_cursor = 20;

} // namespace

bool is_cursor_text(std::string_view cursor) {
    return !cursor.empty() && cursor.size() <= k_max_cursor &&
           std::all_of(cursor.begin(), cursor.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::uint64_t> check_event_wait_request(const EventWaitRequest& request) {
    // An empty request id fails here, even though validate_idempotency_key itself accepts an empty
    // key.
    if (request.request_id.empty() || !validate_idempotency_key(request.request_id)) {
        return fail(k_code_wait_request_id_invalid);
    }
    if (!is_cursor_text(request.cursor)) {
        return fail(k_code_wait_cursor_invalid);
    }
    return std::clamp(request.wait, k_min_wait, k_max_wait);
}

Result<records::ClassroomEventWaitResult>
send_event_wait(const platform::HttpClient& client, std::string_view base, std::string_view token,
                const EventWaitRequest& request, std::stop_token stop) {
    auto wait = check_event_wait_request(request);
    if (!wait) {
        return std::unexpected(wait.error());
    }
    // A token that cannot be placed in a header is reported with the network code rather than a
    // code of its own.
    if (!is_sendable_header_value(token)) {
        return fail(k_code_wait_network);
    }
    platform::HttpRequest http;
    http.method = "GET";
    // The cursor goes into the query string as it is, because only digits pass is_cursor_text.
    http.url = std::string(base) + k_events_wait_path + "?cursor=" + request.cursor +
               "&wait=" + std::to_string(*wait);
    http.headers.push_back(
        {.name = "Authorization", .value = "Bearer " + std::string(token), .sensitive = true});
    http.headers.push_back({.name = "Accept", .value = "application/json"});
    http.max_body_bytes = records::k_event_wait_reply_limit;

    auto response = client.send(http, stop);
    if (!response) {
        return fail(response.error().kind == platform::HttpErrorKind::timeout
                        ? k_code_wait_timeout
                        : k_code_wait_network);
    }
    const int status = response->status();
    if (status == 429) {
        return fail(k_code_wait_rate_limited);
    }
    if (status == 401) {
        return fail(k_code_wait_unauthorized);
    }
    if (status < 200 || status > 299) {
        return fail(k_code_wait_http_prefix + std::to_string(status));
    }
    // A declared length over the limit fails before any byte is read. A reply without a length
    // falls through to the per-chunk check below.
    if (const auto declared = response->content_length();
        declared && *declared > records::k_event_wait_reply_limit) {
        return fail(k_code_wait_too_large);
    }
    Bytes body;
    for (;;) {
        auto chunk = response->next_chunk();
        if (!chunk) {
            return fail(chunk.error().kind == platform::HttpErrorKind::too_large
                            ? k_code_wait_too_large
                            : k_code_wait_response_error);
        }
        // An empty chunk value marks the end of the body.
        if (!*chunk) {
            break;
        }
        // The running total is checked before appending, so the body never grows past the limit.
        if (body.size() + (*chunk)->size() > records::k_event_wait_reply_limit) {
            return fail(k_code_wait_too_large);
        }
        body.insert(body.end(), (*chunk)->begin(), (*chunk)->end());
    }
    auto result = records::parse_event_wait_result(body);
    // Success needs status "idle" or "changed" together with a cursor in the accepted form.
    if (!result || (result->status != "idle" && result->status != "changed") ||
        !is_cursor_text(result->cursor)) {
        return fail(k_code_wait_invalid);
    }
    return std::move(*result);
}

} // namespace orvane::classroom
