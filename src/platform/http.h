// The one HTTPS client every network exchange of the program goes through: the classroom
// service, courseware downloads, pet images, the update feed and the installer's downloads.
// A client holds settings only; each request opens its own connection when it is sent.
// It speaks HTTPS and nothing else, verifies every server certificate against the system's
// trust store, and never hands a request to another origin on its own.
#pragma once

#include "support/bytes.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// What went wrong, coarse enough for every caller to map onto its own codes.
enum class HttpErrorKind {
    invalid_request, // refused before connecting: not HTTPS, a bad address, method or header
    timeout,         // the connect or the whole-request time-out ran out
    connection,      // name resolution, connect, a cut or malformed reply
    tls,             // handshake or certificate verification
    too_large,       // the reply body passed the request's cap
    cancelled,       // the caller's stop token asked the exchange to stop
    redirect,        // more redirects than a following client accepts
};

struct HttpError {
    HttpErrorKind kind;
    std::string detail; // the client's description, for logs and messages that carry it

    // "<kind>: <detail>", the client's description of the failure.
    std::string describe() const;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

enum class RedirectPolicy {
    none, // a redirect reply reaches the caller unchanged
    // Follows up to ten redirects, but only to the same HTTPS origin: a bearer token or any
    // other header the caller set must never travel to a host it was not meant for. A
    // redirect to another origin reaches the caller unchanged; a same-origin one whose address
    // carries a user name or password is refused (`redirect`).
    same_origin,
    // Follows up to ten redirects to HTTPS addresses on any host, for services that hand a
    // transfer to a storage host: the Authorization header and every header marked sensitive
    // travel only while the address is on the request's own origin, and are dropped for good
    // once a redirect leaves it. A redirect address carrying a user name or password is
    // refused (redirect error).
    credential_safe,
};

enum class ProxyUse {
    system, // the proxies named by the environment (https_proxy, no_proxy, ...)
    none,   // always connect directly
};

struct HttpClientSettings {
    std::optional<std::string> user_agent; // none: no User-Agent header at all
    std::optional<std::chrono::milliseconds> connect_timeout;
    // From the start of the connection until the reply body has been read; per request
    // overridable. None: no bound.
    std::optional<std::chrono::milliseconds> request_timeout;
    RedirectPolicy redirects = RedirectPolicy::same_origin;
    ProxyUse proxy = ProxyUse::system;
    // The longest reply body a request without a cap of its own accepts: a reply read whole
    // must never grow without bound. Callers that expect more (downloads) set their request's
    // `max_body_bytes` explicitly.
    std::uint64_t max_body_bytes = 64ull << 20;
    // Certificates (PEM) trusted in addition to the system's store. Only tests set this, to
    // trust the certificate authority they make at test time.
    std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpHeader {
    std::string name;
    std::string value;
    // Dropped with Authorization when a credential-safe redirect leaves the request's origin.
    bool sensitive = false;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers; // sent as given; Range and If-Range pass through as is
    std::optional<Bytes> body;
    std::optional<std::chrono::milliseconds> timeout; // replaces the client's request time-out
    // A longer reply body is too_large; none: the client's `max_body_bytes`.
    std::optional<std::uint64_t> max_body_bytes;
};

// Takes the pieces of a body where they arrive; each piece is valid only during the call.
using BodySink = std::function<void(ByteView)>;

// The body side of a reply, implemented by the platform's transfer.
class HttpBodyReader {
public:
    virtual ~HttpBodyReader() = default;
    // The next piece of the body, or none at its end.
    [[nodiscard]] virtual HttpResult<std::optional<Bytes>> next_chunk() = 0;
    // The next piece handed to `sink` as it arrives: true, or false at the end. A transfer
    // that can hand over its own buffer overrides this to save a buffer and a copy per piece.
    [[nodiscard]] virtual HttpResult<bool> next_chunk_into(const BodySink& sink);
};

struct HttpReplyHead {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string url; // the address that answered, after any redirect that was followed
};

// A reply whose head has arrived; its body is read chunk by chunk. Dropping it stops the
// transfer and closes the connection.
class HttpResponse {
public:
    HttpResponse(HttpReplyHead head, std::unique_ptr<HttpBodyReader> body);

    int status() const { return m_head.status; }
    const std::vector<HttpHeader>& headers() const { return m_head.headers; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The declared Content-Length when it is a plain decimal number.
    std::optional<std::uint64_t> content_length() const;
    const std::string& url() const { return m_head.url; }

    // The next piece of the body, or none at its end. A body cut short, a time-out, the cap
    // or a stop request is an error; bytes received before it are handed out first. After
    // the end or an error, every further call answers the same.
    [[nodiscard]] HttpResult<std::optional<Bytes>> next_chunk();
    // The same, with the piece handed to `sink` (true) instead of returned; false at the end.
    // A large body gathered into one reserved buffer is copied once, never re-allocated.
    [[nodiscard]] HttpResult<bool> next_chunk_into(const BodySink& sink);
    // The rest of the body in one buffer.
    [[nodiscard]] HttpResult<Bytes> read_to_end();

private:
    HttpReplyHead m_head;
    std::unique_ptr<HttpBodyReader> m_body;
};

class HttpClient {
public:
    // Fails with a text when the HTTP layer cannot be initialised or an extra CA file cannot
    // be read.
    [[nodiscard]] static Result<HttpClient> create(HttpClientSettings settings);

    // Sends the request and waits for the reply's head (following redirects as the policy
    // allows). The stop token applies to the whole exchange, body included.
    [[nodiscard]] HttpResult<HttpResponse> send(const HttpRequest& request,
                                                std::stop_token stop = {}) const;

    const HttpClientSettings& settings() const;

    struct State;

private:
    explicit HttpClient(std::shared_ptr<const State> state) : m_state(std::move(state)) {}
    std::shared_ptr<const State> m_state;
};

// Checks a header before anything is sent: the name a token of visible ASCII, the value free
// of control bytes (horizontal tab allowed), so no header can smuggle another line.
[[nodiscard]] HttpResult<void> check_header(const HttpHeader& header);

} // namespace orvane::platform
