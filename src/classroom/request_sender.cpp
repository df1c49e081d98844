/*
 * Turns a ClassroomRequest into a single HTTP exchange, and the reply into a ClassroomApiResponse.
 * The request is checked and assembled first: key, token, headers, body size. It is then sent
 * once. The reply is bounded twice, by its declared length and by counting bytes as chunks arrive,
 * before the body is parsed. Reply headers and bodies are normalised, so a bad header value or a
 * non-JSON body still gives a response rather than an error.
 */
#include "classroom/request_sender.h"

#include "classroom/idempotency_key.h"
#include "support/text.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <limits>

namespace orvane::classroom {
namespace {

using platform::HttpErrorKind;

// A reply header's value under the reply rule: visible ASCII and tabs, else empty.
std::string reply_header(const platform::HttpResponse& response, std::string_view name) {
    // An absent header and a rejected one both come back empty. A single byte outside the rule, as
    // in "abc\x01", rejects the whole value; nothing is stripped.
    const auto value = response.header(name);
    if (!value) {
        return {};
    }
    const bool clean = std::all_of(value->begin(), value->end(),
                                   [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    return clean ? std::string(*value) : std::string();
}

// An empty reply becomes an empty object. Text that is not JSON becomes {"message": text}, with
// invalid UTF-8 replaced lossily, so the body is always some JSON value.
json::Value reply_body(const Bytes& bytes) {
    if (bytes.empty()) {
        return json::Object{};
    }
    auto parsed = json::parse_json_value_from_bytes(bytes);
    if (parsed) {
        return std::move(*parsed);
    }
    return json::Object{{"message", utf8_lossy(as_text(bytes))}};
}

} // namespace

// The field order is fixed by the writes below. An empty request id or retry-after is written as
// "", never left out.
std::string serialize_classroom_api_response(const ClassroomApiResponse& response) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.write_key("status");
    writer.write_unsigned(response.status);
    writer.write_key("body");
    writer.write_value(response.body);
    writer.write_key("requestId");
    writer.write_string(response.request_id);
    writer.write_key("retryAfter");
    writer.write_string(response.retry_after);
    writer.end_object();
    return out;
}

// Unlike reply_header, tabs are refused here too. The range 0x20–0x7E excludes CR and LF, and
// bytes at 0x80 and above fail whether char is signed or not.
bool is_sendable_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

Result<ClassroomApiResponse> send_classroom_request(const ClassroomService& service,
                                                    const ClassroomRequest& request,
                                                    std::stop_token stop) {
    // The key is checked before anything is built, so a bad key never reaches the network.
    if (auto key = validate_idempotency_key(request.key); !key) {
        return std::unexpected(key.error());
    }
    platform::HttpRequest http;
    http.method = std::string(request.method);
    http.url = std::string(service.base) + std::string(request.path);
    http.headers.push_back({"Accept", "application/json"});
    if (request.token) {
        // The token comes from the service and the store; a byte that could end the header
        // line is refused before anything is sent.
        if (!is_sendable_header_value(*request.token)) {
            return fail(k_code_network_error);
        }
        http.headers.push_back({.name = "Authorization",
                                .value = "Bearer " + std::string(*request.token),
                                .sensitive = true});
    }
    if (!request.key.empty()) {
        http.headers.push_back({"idempotency-key", std::string(request.key)});
    }
    if (request.body != nullptr) {
        // The body is serialised compactly first, and both checks apply to that text, so the 8 MiB
        // bound counts the bytes actually sent.
        std::string text = json::to_compact(*request.body);
        if (!is_valid_utf8(text)) {
            return fail(k_code_body_invalid);
        }
        if (text.size() > k_max_request_body) {
            return fail(k_code_body_too_large);
        }
        http.headers.push_back({"Content-Type", "application/json"});
        http.body = Bytes(text.begin(), text.end());
    }
    // One byte over the limit is enough for the client to stop a reply that runs on.
    http.max_body_bytes = service.max_reply + 1;

    auto response = service.client.send(http, stop);
    if (!response) {
        // Only a timeout keeps its own code; every other send failure becomes the network error.
        return fail(response.error().kind == HttpErrorKind::timeout ? k_code_timeout
                                                                    : k_code_network_error);
    }
    ClassroomApiResponse result;
    // Every status, including 4xx and 5xx, comes back as a response, not an error.
    result.status = static_cast<std::uint16_t>(response->status());
    result.request_id = reply_header(*response, "x-request-id");
    result.retry_after = reply_header(*response, "Retry-After");
    // A declared length above the bound fails before any body byte is read. An absent length
    // leaves the check to the loop below.
    if (const auto declared = response->content_length();
        declared && *declared > service.max_reply) {
        return fail(k_code_response_too_large);
    }
    Bytes body;
    std::uint64_t held = 0;
    for (;;) {
        auto chunk = response->next_chunk();
        if (!chunk) {
            return fail(chunk.error().kind == HttpErrorKind::too_large ? k_code_response_too_large
                                                                       : k_code_response_error);
        }
        // An empty chunk value marks the end of the body.
        if (!*chunk) {
            break;
        }
        const std::uint64_t size = (*chunk)->size();
        // The add saturates: if it would wrap the 64-bit counter, held stays at the maximum, which
        // is above any bound, so the test below still fails.
        held = size > std::numeric_limits<std::uint64_t>::max() - held
                   ? std::numeric_limits<std::uint64_t>::max()
                   : held + size;
        // With the default bound, exactly 32 MiB is accepted and one byte more fails, before that
        // chunk is copied in.
        if (held > service.max_reply) {
            return fail(k_code_response_too_large);
        }
        body.insert(body.end(), (*chunk)->begin(), (*chunk)->end());
    }
    result.body = reply_body(body);
    return result;
}

} // namespace orvane::classroom
