// The platform-independent half of the HTTP layer: header checks, reply-head lookups and the
// error descriptions. The transfer itself lives in the platform's implementation.
#include "platform/http.h"

#include <charconv>

namespace orvane::platform {
namespace {

// RFC 9110 token characters.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    // Any other character fails, so a name such as "X-Foo:" or "My Header" is refused.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char ascii_lower(char c) {
    // Only ASCII letters change, so bytes of 0x80 and above compare as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view kind_name(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::invalid_request:
        return "invalid request";
    case HttpErrorKind::timeout:
        return "timed out";
    case HttpErrorKind::connection:
        return "connection failed";
    case HttpErrorKind::tls:
        return "TLS failed";
    case HttpErrorKind::too_large:
        return "reply too large";
    case HttpErrorKind::cancelled:
        return "cancelled";
    case HttpErrorKind::redirect:
        return "too many redirects";
    }
    // Reached only for a value outside the listed kinds.
    return "failed";
}

} // namespace

std::string HttpError::describe() const {
    // Kind timeout with detail "after 30 s" gives "timed out: after 30 s"; an empty detail gives
    // "timed out" alone.
    std::string text(kind_name(kind));
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

HttpResult<void> check_header(const HttpHeader& header) {
    if (header.name.empty()) {
        return std::unexpected(HttpError{HttpErrorKind::invalid_request, "empty header name"});
    }
    for (char c : header.name) {
        if (!is_token_char(c)) {
            return std::unexpected(
                HttpError{HttpErrorKind::invalid_request, "invalid header name " + header.name});
        }
    }
    for (char c : header.value) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte lets 0x80 and above pass, while NUL, CR and LF are refused, so
        // "a\r\nX: y" cannot add a second header line.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            return std::unexpected(HttpError{HttpErrorKind::invalid_request,
                                             "invalid value for header " + header.name});
        }
    }
    return {};
}

HttpResponse::HttpResponse(HttpReplyHead head, std::unique_ptr<HttpBodyReader> body)
    : m_head(std::move(head)), m_body(std::move(body)) {}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : m_head.headers) {
        // A linear scan where the first match wins, so a repeated header's later values are never
        // returned.
        if (equal_ignoring_case(h.name, name)) {
            return std::string_view(h.value);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    const auto value = header("content-length");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const auto* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, length);
    // The whole value must be digits: "10x", "+5", "-1" and anything above 2^64-1 all give none,
    // while "1024" gives 1024.
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return length;
}

// The default path: a piece is returned as its own buffer and then handed to the sink, and an
// error or the end passes through unchanged.
HttpResult<bool> HttpBodyReader::next_chunk_into(const BodySink& sink) {
    auto piece = next_chunk();
    if (!piece) {
        return std::unexpected(piece.error());
    }
    if (!*piece) {
        return false;
    }
    sink(**piece);
    return true;
}

HttpResult<std::optional<Bytes>> HttpResponse::next_chunk() {
    // A response without a body reader reads as an empty body that ends at once.
    if (!m_body) {
        return std::optional<Bytes>{};
    }
    return m_body->next_chunk();
}

HttpResult<bool> HttpResponse::next_chunk_into(const BodySink& sink) {
    if (!m_body) {
        return false;
    }
    return m_body->next_chunk_into(sink);
}

HttpResult<Bytes> HttpResponse::read_to_end() {
    Bytes all;
    for (;;) {
        // Each piece is appended as it arrives; the first error drops everything gathered so far.
        auto more = next_chunk_into(
            [&all](ByteView piece) { all.insert(all.end(), piece.begin(), piece.end()); });
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return all;
        }
    }
}

} // namespace orvane::platform
