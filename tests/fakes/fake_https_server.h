// An HTTPS server inside the test process on 127.0.0.1, answering every request with a reply
// the test scripted for its method and path, and keeping a record of every request. It speaks
// HTTP/1.1 with one request per connection, so a test controls every byte of a reply: the
// framing, delays, and a connection cut in the middle of the body.
#pragma once

#include "fakes/test_ca.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace orvane::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class Framing {
    content_length,  // "Content-Length" with the body's size (or `declared_length`)
    chunked,         // "Transfer-Encoding: chunked"
    close_delimited, // neither: the body ends when the connection closes
};

struct FakeReply {
    int status = 200;
    HeaderList headers;
    std::string body;
    Framing framing = Framing::content_length;
    std::optional<std::uint64_t> declared_length; // sent instead of the body's real size
    std::chrono::milliseconds head_delay{0};      // before the status line is written
    std::chrono::milliseconds piece_delay{0};     // before each piece of the body
    std::size_t piece_size = 16384;
    std::optional<std::size_t> cut_after; // drop the connection after this many body bytes

    static FakeReply text(int status, std::string body);
    static FakeReply redirect(int status, std::string location);
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    HeaderList headers;
    std::string body;

    std::string path() const;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

using RouteHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeHttpsServer {
public:
    // Serves on 127.0.0.1 with a certificate of `ca` for `names` (a subjectAltName list).
    explicit FakeHttpsServer(const TestCa& ca = TestCa::shared(),
                             const std::string& names = TestCa::k_loopback_names);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    // Replies for a method and a path (without the query). Unrouted requests get 404.
    void route(const std::string& method, const std::string& path, FakeReply reply);
    void route(const std::string& method, const std::string& path, RouteHandler handler);

    std::uint16_t port() const { return m_port; }
    std::string origin() const;                   // "https://127.0.0.1:<port>"
    std::string url(std::string_view path) const; // origin() + path
    std::vector<RecordedRequest> requests() const;
    // TCP connections accepted so far, whether or not a request followed.
    std::size_t connection_count() const;

private:
    void accept_loop();
    void serve(int fd);
    bool wait_unless_stopping(std::chrono::milliseconds delay);

    SSL_CTX* m_ctx = nullptr;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stop_signal;
    bool m_stopping = false;
    std::map<std::string, RouteHandler> m_routes;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_connections = 0;
    std::set<int> m_open_fds;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// Accepts TCP connections (the kernel completes them) and never says a word: a TLS handshake
// with it never finishes, which is how a connect time-out is met.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url(std::string_view path) const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace orvane::fakes
