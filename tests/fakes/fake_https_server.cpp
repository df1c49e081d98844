/*
 * Serves scripted HTTPS replies on a loopback port for tests. The constructor binds an ephemeral
 * port with a certificate from the test CA and starts an acceptor thread, which spawns one worker
 * per connection. Each worker reads one request, records it, looks up a handler by "METHOD path"
 * and writes the reply with its delays, framing and truncation, then closes the connection.
 * Routes, recorded requests, open descriptors, the connection count and the worker list all live
 * under one mutex. The destructor stops in order: it flags stopping, unblocks sockets and delays,
 * joins the acceptor, then joins the workers.
 */
#include "fakes/fake_https_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvane::fakes {
namespace {

// The size is checked before each read, so a head may grow up to one read piece past this before
// it is rejected.
constexpr std::size_t k_max_head = 64 * 1024;
constexpr std::size_t k_max_request_body = 64 * 1024 * 1024;

// ASCII-only and locale-independent, so header matching does not depend on the process locale.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Statuses not listed get "Scripted", so a reply of 500 starts with "HTTP/1.1 500 Scripted".
const char* reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    default:
        return "Scripted";
    }
}

// The zeroed address has port 0, so the kernel picks a free port, and getsockname reads the chosen
// one back.
std::pair<int, std::uint16_t> listen_on_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("fake server: socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("fake server: bind");
    }
    return {fd, ntohs(address.sin_port)};
}

// SSL_write may accept only part of the data, so this loops until all is written; any error or
// closed peer gives false.
bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int written = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (written <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads the request head and body; none when the peer sent no complete request.
std::optional<RecordedRequest> read_request(SSL* ssl) {
    std::string buffer;
    std::size_t head_end = std::string::npos;
    char piece[4096];
    // Bytes read past the blank line stay in the buffer and become the start of the body below.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > k_max_head) {
            return std::nullopt;
        }
        const int got = SSL_read(ssl, piece, sizeof piece);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer.append(piece, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    std::string_view head(buffer.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    // For "GET /a?b HTTP/1.1" this gives method "GET" and target "/a?b"; a line with one space has
    // both finds equal and is rejected, and the version is never checked.
    const auto second_space = request_line.rfind(' ');
    if (first_space == std::string_view::npos || second_space == first_space) {
        return std::nullopt;
    }
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
        const auto colon = line.find(':');
        // Lines without a colon are skipped, and repeated headers are all kept in order.
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
        }
    }
    // The interim reply must go out before the body is read, or a client waiting for it would
    // stall; its write result is ignored.
    if (auto expect = request.header("expect"); expect && same_name(*expect, "100-continue")) {
        write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    std::size_t body_length = 0;
    if (auto length = request.header("content-length")) {
        body_length = std::stoull(*length);
        if (body_length > k_max_request_body) {
            return std::nullopt;
        }
    }
    // Without Content-Length the body length is 0, so any bytes already read after the head are
    // cut off by the resize below.
    request.body = buffer.substr(head_end + 4);
    while (request.body.size() < body_length) {
        const int got = SSL_read(ssl, piece, sizeof piece);
        if (got <= 0) {
            return std::nullopt;
        }
        request.body.append(piece, static_cast<std::size_t>(got));
    }
    request.body.resize(body_length);
    return request;
}

} // namespace

FakeReply FakeReply::text(int status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::redirect(int status, std::string location) {
    FakeReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// A target with no '?' gives npos to substr, which keeps the whole target; "/a?b=1" gives "/a".
std::string RecordedRequest::path() const {
    return target.substr(0, target.find('?'));
}

// Returns the first header whose name matches, ignoring ASCII case.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

FakeHttpsServer::FakeHttpsServer(const TestCa& ca, const std::string& names) {
    // A client that hangs up mid-reply must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const ServerIdentity identity = ca.issue_server(names);
    // Certificate and key are loaded before the socket exists, so a TLS failure throws without
    // leaking a descriptor; the acceptor starts last, once everything it uses is ready.
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (m_ctx == nullptr || SSL_CTX_use_certificate(m_ctx, identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(m_ctx, identity.key.get()) != 1) {
        throw std::runtime_error("fake server: TLS context");
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    std::tie(m_listen_fd, m_port) = listen_on_loopback();
    m_acceptor = std::thread([this] { accept_loop(); });
}

FakeHttpsServer::~FakeHttpsServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Shutting down live sockets wakes workers blocked in SSL_read or SSL_write; the workers
        // close the descriptors themselves.
        for (int fd : m_open_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // This wakes workers sleeping in a head or piece delay; they see stopping and end without a
    // graceful close.
    m_stop_signal.notify_all();
    ::shutdown(m_listen_fd, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listen_fd);
    // With the acceptor joined, no worker can be added, and joining outside the lock lets
    // finishing workers take the mutex.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    SSL_CTX_free(m_ctx);
}

void FakeHttpsServer::route(const std::string& method, const std::string& path, FakeReply reply) {
    // Every matching request gets a copy of the same reply.
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpsServer::route(const std::string& method, const std::string& path,
                            RouteHandler handler) {
    std::lock_guard lock(m_mutex);
    // The key uses the path without its query; registering the same method and path again replaces
    // the handler.
    m_routes[method + " " + path] = std::move(handler);
}

std::string FakeHttpsServer::origin() const {
    return fmt::format("https://127.0.0.1:{}", m_port);
}

std::string FakeHttpsServer::url(std::string_view path) const {
    return origin() + std::string(path);
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeHttpsServer::connection_count() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

// Stopping is checked after each accept returns, and a connection accepted during shutdown is
// closed at once; failed accepts are retried.
void FakeHttpsServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            continue;
        }
        ++m_connections;
        m_open_fds.insert(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

// Returns true when the delay elapses without a stop and false as soon as the destructor signals,
// so a long delay cannot hold up teardown.
bool FakeHttpsServer::wait_unless_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    return !m_stop_signal.wait_for(lock, delay, [this] { return m_stopping; });
}

void FakeHttpsServer::serve(int fd) {
    // A silent client must not keep a worker forever.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    bool graceful = false;
    // A failed handshake records no request and sends nothing.
    if (SSL_accept(ssl) == 1) {
        if (auto request = read_request(ssl)) {
            RouteHandler handler;
            {
                std::lock_guard lock(m_mutex);
                // The request is recorded before routing, so unrouted requests also show up in
                // requests().
                m_requests.push_back(*request);
                if (auto found = m_routes.find(request->method + " " + request->path());
                    found != m_routes.end()) {
                    handler = found->second;
                }
            }
            // The handler runs outside the lock, so it may call route() or requests() itself; an
            // unrouted request gets 404 with an empty body.
            const FakeReply reply = handler ? handler(*request) : FakeReply::text(404, "");
            graceful = wait_unless_stopping(reply.head_delay);
            if (graceful) {
                std::string head =
                    fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
                for (const auto& [name, value] : reply.headers) {
                    head += fmt::format("{}: {}\r\n", name, value);
                }
                // With neither framing, no length header is sent, and the client can only tell
                // where the body ends by the close.
                if (reply.framing == Framing::content_length) {
                    // A declared length lets a test announce more or fewer bytes than the body
                    // holds.
                    head += fmt::format("Content-Length: {}\r\n",
                                        reply.declared_length.value_or(reply.body.size()));
                } else if (reply.framing == Framing::chunked) {
                    head += "Transfer-Encoding: chunked\r\n";
                }
                head += "Connection: close\r\n\r\n";
                graceful = write_all(ssl, head);
            }
            // HEAD replies and statuses 204 and 304 never carry a body, whatever the reply script
            // holds.
            const bool has_body =
                request->method != "HEAD" && reply.status != 204 && reply.status != 304;
            // A body of 10 bytes with cut_after 4 sends 4 bytes; with piece_size 4 and no cut it
            // goes out as 4, 4 and 2.
            const std::size_t limit_bytes =
                std::min(reply.body.size(), reply.cut_after.value_or(reply.body.size()));
            std::size_t sent = 0;
            while (graceful && has_body && sent < limit_bytes) {
                // The delay comes before every piece, including the first.
                graceful = wait_unless_stopping(reply.piece_delay);
                const std::size_t size = std::min(reply.piece_size, limit_bytes - sent);
                const std::string_view piece(reply.body.data() + sent, size);
                if (graceful && reply.framing == Framing::chunked) {
                    graceful = write_all(ssl, fmt::format("{:x}\r\n", size)) &&
                               write_all(ssl, piece) && write_all(ssl, "\r\n");
                } else if (graceful) {
                    graceful = write_all(ssl, piece);
                }
                sent += size;
            }
            if (reply.cut_after && *reply.cut_after < reply.body.size()) {
                graceful = false; // drop the connection without a TLS close
            }
            // The terminating chunk is sent only when the whole body went out, so a cut chunked
            // reply stays unterminated.
            if (graceful && has_body && reply.framing == Framing::chunked) {
                graceful = write_all(ssl, "0\r\n\r\n");
            }
        }
    }
    if (graceful) {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // The descriptor is erased and closed under the lock, so the destructor's shutdown loop never
    // touches a closed or reused descriptor.
    std::lock_guard lock(m_mutex);
    m_open_fds.erase(fd);
    ::close(fd);
}

// Listens but never accepts, so connections wait in the backlog and a TLS handshake never
// completes.
SilentListener::SilentListener() {
    std::tie(m_fd, m_port) = listen_on_loopback();
}

SilentListener::~SilentListener() {
    ::close(m_fd);
}

std::string SilentListener::url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", m_port, path);
}

} // namespace orvane::fakes
