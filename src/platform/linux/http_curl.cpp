// The HTTP layer on libcurl (OpenSSL build). Each request runs on its own multi handle that
// the calling thread drives: the head is awaited in send(), the body is pulled chunk by chunk,
// and a stop token wakes the wait at once. Redirects are never left to libcurl: the client
// follows them itself so that it can refuse every origin but the request's own.
#include "platform/http.h"

#include <array>
#include <cstdlib>
#include <curl/curl.h>
#include <fmt/format.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace orvane::platform {
namespace {

// A redirect answer on the hop after ten followed redirects fails, so one request makes at most
// eleven hops.
constexpr int k_max_redirects = 10;
// The poll's longest wait when nothing happens; a stop request wakes it sooner through
// curl_multi_wakeup.
constexpr int k_poll_interval_ms = 1000;
// Handles given back beyond this many are cleaned up instead of kept.
constexpr std::size_t k_max_idle_multis = 8;

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

HttpError make_error(HttpErrorKind kind, std::string detail) {
    return HttpError{kind, std::move(detail)};
}

std::unexpected<HttpError> failure(HttpErrorKind kind, std::string detail) {
    return std::unexpected(make_error(kind, std::move(detail)));
}

// Every code not listed, name lookup and connect failures among them, counts as a connection
// error.
HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpErrorKind::invalid_request;
    default:
        return HttpErrorKind::connection;
    }
}

// curl_global_init runs once per process, at the first client made.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts only the token characters HTTP allows in a method: "GET" and "M-SEARCH" pass, "GET " and
// an empty method fail.
bool is_method_token(std::string_view method) {
    if (method.empty()) {
        return false;
    }
    for (char c : method) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A missing part and a failed lookup both give an empty string, so callers cannot tell them apart.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string copy(text);
    curl_free(text);
    return copy;
}

// A parsed request address, known to be an absolute HTTPS URL with a host.
struct ParsedUrl {
    CurlUrlPtr handle;
    std::string text;
};

// Without flags libcurl refuses an address with no scheme, so "example.com/x" fails here; the text
// kept is libcurl's own rendering of the whole URL.
HttpResult<ParsedUrl> parse_https_url(std::string_view text) {
    CurlUrlPtr url(curl_url());
    if (!url) {
        return failure(HttpErrorKind::invalid_request, "out of memory");
    }
    const std::string owned(text);
    // Only the schemes libcurl knows are accepted; which of them is allowed is checked below.
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
        return failure(HttpErrorKind::invalid_request, "the address is not a valid URL");
    }
    if (url_part(url.get(), CURLUPART_SCHEME) != "https") {
        return failure(HttpErrorKind::invalid_request, "only HTTPS addresses are allowed");
    }
    if (url_part(url.get(), CURLUPART_HOST).empty()) {
        return failure(HttpErrorKind::invalid_request, "the address has no host");
    }
    std::string normal = url_part(url.get(), CURLUPART_URL);
    return ParsedUrl{std::move(url), std::move(normal)};
}

// Resolves a Location value against the address that answered with it.
std::optional<ParsedUrl> resolve_location(const ParsedUrl& base, std::string_view location) {
    CurlUrlPtr next(curl_url_dup(base.handle.get()));
    if (!next) {
        return std::nullopt;
    }
    const std::string owned(location);
    if (curl_url_set(next.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // The fragment never travels to the server.
    curl_url_set(next.get(), CURLUPART_FRAGMENT, nullptr, 0);
    std::string text = url_part(next.get(), CURLUPART_URL);
    if (text.empty()) {
        return std::nullopt;
    }
    return ParsedUrl{std::move(next), std::move(text)};
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
    const auto origin = [](const ParsedUrl& u) {
        return url_part(u.handle.get(), CURLUPART_SCHEME) + "://" +
               url_part(u.handle.get(), CURLUPART_HOST) + ":" +
               url_part(u.handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    };
    return origin(a) == origin(b);
}

bool carries_credentials(const ParsedUrl& url) {
    return !url_part(url.handle.get(), CURLUPART_USER).empty() ||
           !url_part(url.handle.get(), CURLUPART_PASSWORD).empty();
}

// Only these statuses are followed; 300, 304 and others come back as the reply itself.
bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only the header's name is lowercased, ASCII only; `name` must already be lowercase.
bool header_named(const HttpHeader& header, std::string_view name) {
    if (header.name.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = header.name[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != name[i]) {
            return false;
        }
    }
    return true;
}

// Trailing CR and LF go as well, so a raw "Name: v\r\n" line loses its line ending.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// One request on the wire: method, address, headers and body as this hop sends them.
struct Hop {
    std::string method;
    ParsedUrl url;
    std::vector<HttpHeader> headers;
    std::optional<Bytes> body;
};

} // namespace

// Shared by the client and every transfer through a shared_ptr to const, so it outlives transfers
// still reading after the client is gone.
struct HttpClient::State {
    HttpClientSettings settings;
    // Where OpenSSL's default trust lives for this client, read when the client is made (so
    // SSL_CERT_FILE and SSL_CERT_DIR count exactly as OpenSSL counts them then), and any extra
    // CA of a test, parsed then so a bad file fails the build.
    std::string trust_file;
    std::string trust_dir;
    std::vector<X509Ptr> extra_cas;
    // The trust store of every connection of this client, built at its first connection on
    // the thread that makes it: parsing the system bundle costs more than the handshake, and
    // the clients are made while the program starts, before its window shows.
    mutable std::once_flag trust_once;
    mutable X509_STORE* trust = nullptr;
    // Shares the DNS cache and TLS sessions between all easy handles of the client, guarded by
    // share_locks.
    CURLSH* share = nullptr;
    // One mutex per kind of shared data; libcurl names the kind on each lock and unlock.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    // Idle multi handles kept for the next request: each holds a cache of the parsed trust
    // store and of open connections, so a request does not pay for both every time.
    mutable std::mutex idle_mutex;
    mutable std::vector<CURLM*> idle_multis;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Easy handles are already cleaned and removed in release, so only the idle multis, the store
    // and the share remain.
    ~State() {
        for (CURLM* multi : idle_multis) {
            curl_multi_cleanup(multi);
        }
        X509_STORE_free(trust);
        if (share != nullptr) {
            curl_share_cleanup(share);
        }
    }

    // Null when no store could be made; a missing bundle or folder is no failure, as for
    // OpenSSL's own default paths: verification then fails instead.
    X509_STORE* trust_store() const {
        // Built once; if building fails, trust stays null for good and every later connection
        // fails with CURLE_SSL_CACERT_BADFILE.
        std::call_once(trust_once, [this] {
            X509_STORE* store = X509_STORE_new();
            X509_LOOKUP* file =
                store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_file()) : nullptr;
            X509_LOOKUP* dir =
                file != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
            // A null dir covers all three failures: no store, no file lookup, no dir lookup;
            // X509_STORE_free ignores null.
            if (dir == nullptr) {
                X509_STORE_free(store);
                return;
            }
            // Load failures are ignored on purpose, and ERR_clear_error drops what they queued so
            // later OpenSSL reports on this thread do not show them.
            X509_LOOKUP_load_file(file, trust_file.c_str(), X509_FILETYPE_PEM);
            X509_LOOKUP_add_dir(dir, trust_dir.c_str(), X509_FILETYPE_PEM);
            for (const auto& cert : extra_cas) {
                X509_STORE_add_cert(store, cert.get());
            }
            ERR_clear_error();
            trust = store;
        });
        return trust;
    }

    // Takes the most recently returned handle, whose connections are the warmest; the lock is
    // released before curl_multi_init.
    CURLM* take_multi() const {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle_multis.empty()) {
                CURLM* multi = idle_multis.back();
                idle_multis.pop_back();
                return multi;
            }
        }
        return curl_multi_init();
    }
    void give_back(CURLM* multi) const {
        {
            std::lock_guard lock(idle_mutex);
            if (idle_multis.size() < k_max_idle_multis) {
                idle_multis.push_back(multi);
                return;
            }
        }
        curl_multi_cleanup(multi);
    }

    // The access kind is ignored: shared and exclusive locks both take the kind's mutex.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<const State*>(self)->share_locks.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<const State*>(self)->share_locks.at(data).unlock();
    }
    // libcurl calls this for each new TLS context; set1 takes a reference, so the context and the
    // State both hold the store.
    static CURLcode use_trust_store(CURL*, void* ssl_ctx, void* self) {
        X509_STORE* store = static_cast<const State*>(self)->trust_store();
        if (store == nullptr) {
            return CURLE_SSL_CACERT_BADFILE;
        }
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
        return CURLE_OK;
    }
};

namespace {

// One hop of an exchange on its own multi handle, driven by the thread that reads it.
class CurlTransfer final : public HttpBodyReader {
public:
    CurlTransfer(std::shared_ptr<const HttpClient::State> state, std::stop_token stop,
                 std::optional<std::uint64_t> cap)
        : m_state(std::move(state)), m_stop(std::move(stop)), m_cap(cap) {}

    ~CurlTransfer() override { release(); }
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    [[nodiscard]] HttpResult<void> start(const Hop& hop,
                                         std::optional<std::chrono::milliseconds> timeout);
    [[nodiscard]] HttpResult<void> wait_for_head();
    [[nodiscard]] HttpResult<std::optional<Bytes>> next_chunk() override;
    [[nodiscard]] HttpResult<bool> next_chunk_into(const BodySink& sink) override;

    HttpReplyHead take_head(std::string url) {
        return HttpReplyHead{m_status, std::move(m_headers), std::move(url)};
    }
    int status() const { return m_status; }
    const std::vector<HttpHeader>& headers() const { return m_headers; }

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

    template <class Ready>
    [[nodiscard]] HttpResult<void> pump(Ready ready);
    void collect_finished();
    HttpError finished_error() const;
    // After the last piece: the end or the error, kept for every later call.
    const HttpResult<std::optional<Bytes>>& settle(const HttpResult<void>& pumped);
    // Gives `piece` to `sink`; false when the sink threw (m_sink_failed then says so).
    bool hand_over(const BodySink& sink, ByteView piece);
    void release();

    std::shared_ptr<const HttpClient::State> m_state;
    std::stop_token m_stop;
    std::optional<std::uint64_t> m_cap;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    curl_slist* m_header_list = nullptr;
    Bytes m_body_to_send;
    std::array<char, CURL_ERROR_SIZE> m_error_text{};

    bool m_status_line_seen = false;
    bool m_head_done = false;
    int m_status = 0;
    std::vector<HttpHeader> m_headers;
    std::uint64_t m_received = 0;
    bool m_over_cap = false;
    bool m_sink_failed = false;
    Bytes m_pending;
    // While set, pieces go straight here instead of into m_pending.
    const BodySink* m_sink = nullptr;
    bool m_finished = false;
    CURLcode m_result = CURLE_OK;
    std::optional<HttpResult<std::optional<Bytes>>> m_final;
};

// Safe to repeat: each pointer is nulled once released. The easy handle leaves the multi before
// cleanup, and the multi returns to the pool rather than being destroyed.
void CurlTransfer::release() {
    if (m_multi != nullptr && m_easy != nullptr) {
        curl_multi_remove_handle(m_multi, m_easy);
    }
    if (m_easy != nullptr) {
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    if (m_multi != nullptr) {
        m_state->give_back(m_multi);
        m_multi = nullptr;
    }
    if (m_header_list != nullptr) {
        curl_slist_free_all(m_header_list);
        m_header_list = nullptr;
    }
}

HttpResult<void> CurlTransfer::start(const Hop& hop,
                                     std::optional<std::chrono::milliseconds> timeout) {
    const auto& settings = m_state->settings;
    // If the easy handle cannot be made, m_multi is still set, and the destructor's release
    // returns it to the pool.
    m_multi = m_state->take_multi();
    m_easy = curl_easy_init();
    if (m_multi == nullptr || m_easy == nullptr) {
        return failure(HttpErrorKind::connection, "cannot create a transfer");
    }
    CURL* e = m_easy;
    curl_easy_setopt(e, CURLOPT_URL, hop.url.text.c_str());
    // HTTPS is the only protocol for the request and for any redirect; redirects themselves are
    // never followed by libcurl.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps libcurl from using signals, which would break on a non-main thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Headers of a proxy's CONNECT answer stay out of on_header, so they never mix with the
    // server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The buffer lives in the transfer, as long as the easy handle that writes into it.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_error_text.data());
    curl_easy_setopt(e, CURLOPT_SHARE, m_state->share);
    // libcurl loads no locations of its own; the client's store replaces them.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::State::use_trust_store);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, m_state.get());
    if (settings.proxy == ProxyUse::none) {
        // An empty proxy turns off the environment's proxies as well.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    if (settings.user_agent) {
        curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent->c_str());
    }
    if (settings.connect_timeout) {
        // Zero means no limit to libcurl, so each value is raised to at least 1 ms: a
        // connect_timeout of 0 becomes 1 ms.
        curl_easy_setopt(
            e, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max<std::int64_t>(1, settings.connect_timeout->count())));
    }
    if (timeout) {
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(1, timeout->count())));
    }

    // Each header goes into the list as written; an empty value becomes "Name;".
    bool has_content_type = false;
    for (const auto& header : hop.headers) {
        has_content_type = has_content_type || header_named(header, "content-type");
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        m_header_list = curl_slist_append(m_header_list, line.c_str());
    }
    // libcurl would otherwise wait for a "100 Continue" before larger bodies.
    m_header_list = curl_slist_append(m_header_list, "Expect:");

    // GET or HEAD without a body use libcurl's own modes. Anything else is sent as a custom
    // method, except POST: "DELETE" without a body sends no body, "PUT" with a body sends it, and
    // "GET" with a body goes down the custom path too.
    if (hop.method == "GET" && !hop.body) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD" && !hop.body) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.method != "POST") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
        if (hop.body || hop.method == "POST") {
            // libcurl keeps only a pointer to the body, so it is held in the transfer until
            // release.
            m_body_to_send = hop.body.value_or(Bytes{});
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(m_body_to_send.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                             reinterpret_cast<const char*>(m_body_to_send.data()));
            if (!has_content_type) {
                // libcurl labels bodies as form data unless told not to.
                m_header_list = curl_slist_append(m_header_list, "Content-Type:");
            }
        }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_header_list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    if (curl_multi_add_handle(m_multi, e) != CURLM_OK) {
        return failure(HttpErrorKind::connection, "cannot start the transfer");
    }
    return {};
}

// libcurl calls this once per head line: the status line, each header and the blank line that ends
// a head.
std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count,
                                    void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    const std::size_t length = size * count;
    if (self->m_head_done) {
        return length; // trailers of a chunked body
    }
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx head before it is forgotten.
        self->m_status_line_seen = true;
        self->m_headers.clear();
        return length;
    }
    const std::string_view content = trim_blanks(line);
    if (content.empty()) {
        // A blank line before any status line is ignored.
        if (!self->m_status_line_seen) {
            return length;
        }
        long code = 0;
        curl_easy_getinfo(self->m_easy, CURLINFO_RESPONSE_CODE, &code);
        // An interim head such as "100 Continue" ends with its blank line; it is forgotten and the
        // real head awaited.
        if (code >= 100 && code < 200) {
            self->m_status_line_seen = false;
            self->m_headers.clear();
            return length;
        }
        self->m_status = static_cast<int>(code);
        self->m_head_done = true;
        return length;
    }
    // The leading blank is tested on the raw line, since trimming has already removed it from
    // content.
    if ((line.front() == ' ' || line.front() == '\t') && !self->m_headers.empty()) {
        // An obsolete folded line continues the previous value.
        self->m_headers.back().value += ' ';
        self->m_headers.back().value += content;
        return length;
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    self->m_headers.push_back(HttpHeader{std::string(trim_blanks(content.substr(0, colon))),
                                         std::string(trim_blanks(content.substr(colon + 1)))});
    return length;
}

// Pieces arrive in libcurl's own sizes, as it reads them.
std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    const std::size_t length = size * count;
    // The remaining room is cap minus what has come, floored at zero; cap 100 with 90 received
    // refuses a 20-byte piece whole, none of it stored.
    if (self->m_cap && length > *self->m_cap - std::min(*self->m_cap, self->m_received)) {
        self->m_over_cap = true;
        return 0; // any short count makes libcurl stop the transfer
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // With no sink set, as while waiting for the head, body bytes collect in m_pending.
    if (self->m_sink == nullptr) {
        self->m_pending.insert(self->m_pending.end(), bytes, bytes + length);
    } else if (!self->hand_over(*self->m_sink, ByteView(bytes, length))) {
        return 0;
    }
    self->m_received += length;
    return length;
}

// All queued messages are drained, but only this transfer's own completion is recorded.
void CurlTransfer::collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
            m_finished = true;
            m_result = message->data.result;
        }
    }
}

// A short write from on_body leaves libcurl with a generic write error, so the sink and cap causes
// are reported first; otherwise libcurl's detail text, else the code's generic text.
HttpError CurlTransfer::finished_error() const {
    if (m_sink_failed) {
        return make_error(HttpErrorKind::connection, "the reply body could not be stored");
    }
    if (m_over_cap) {
        return make_error(HttpErrorKind::too_large,
                          fmt::format("the reply body is longer than {} bytes", *m_cap));
    }
    std::string detail = m_error_text[0] != '\0' ? std::string(m_error_text.data())
                                                 : std::string(curl_easy_strerror(m_result));
    return make_error(kind_of(m_result), std::move(detail));
}

// Ends when ready() holds, the transfer finishes, a stop is requested or libcurl fails. The stop
// callback wakes a poll in progress, and runs at once if the stop came before.
template <class Ready>
HttpResult<void> CurlTransfer::pump(Ready ready) {
    CURLM* multi = m_multi;
    std::stop_callback wake(m_stop, [multi] { curl_multi_wakeup(multi); });
    while (!ready() && !m_finished) {
        if (m_stop.stop_requested()) {
            return failure(HttpErrorKind::cancelled, "the request was cancelled");
        }
        int running = 0;
        const CURLMcode performed = curl_multi_perform(m_multi, &running);
        if (performed != CURLM_OK) {
            return failure(HttpErrorKind::connection, curl_multi_strerror(performed));
        }
        collect_finished();
        if (ready() || m_finished) {
            break;
        }
        // No extra descriptors: the poll waits only on libcurl's sockets and the wakeup.
        const CURLMcode polled = curl_multi_poll(m_multi, nullptr, 0, k_poll_interval_ms, nullptr);
        if (polled != CURLM_OK) {
            return failure(HttpErrorKind::connection, curl_multi_strerror(polled));
        }
    }
    return {};
}

// On every failure the transfer is released before returning, so a failed head holds no handles.
HttpResult<void> CurlTransfer::wait_for_head() {
    auto pumped = pump([this] { return m_head_done; });
    if (!pumped) {
        release();
        return pumped;
    }
    if (m_head_done) {
        return {};
    }
    // Finished without a complete head: that is a failure even when libcurl saw none.
    HttpError error = m_result == CURLE_OK
                          ? make_error(HttpErrorKind::connection, "the reply ended before its head")
                          : finished_error();
    release();
    return std::unexpected(std::move(error));
}

// Bytes already buffered come first; after the end, each call repeats the stored result. A clean
// end gives an empty optional.
HttpResult<std::optional<Bytes>> CurlTransfer::next_chunk() {
    if (!m_pending.empty()) {
        return std::optional<Bytes>(std::exchange(m_pending, {}));
    }
    if (m_final) {
        return *m_final;
    }
    auto pumped = pump([this] { return !m_pending.empty(); });
    // Bytes that arrived are handed out even when the transfer finished in the same pump; the end
    // is settled on the next call.
    if (!m_pending.empty()) {
        return std::optional<Bytes>(std::exchange(m_pending, {}));
    }
    return settle(pumped);
}

bool CurlTransfer::hand_over(const BodySink& sink, ByteView piece) {
    // libcurl is C: nothing may be thrown through it. A sink that cannot take the piece (out
    // of memory) ends the transfer with an error instead.
    try {
        sink(piece);
        return true;
    } catch (...) {
        m_sink_failed = true;
        return false;
    }
}

// Body bytes that came with the head sit in m_pending and go to the sink first. While pumping,
// m_sink sends pieces straight to the sink and is cleared afterwards. Returns true when bytes were
// delivered, false at a clean end, and the stored error otherwise.
HttpResult<bool> CurlTransfer::next_chunk_into(const BodySink& sink) {
    if (!m_pending.empty()) {
        const bool taken = hand_over(sink, m_pending);
        m_pending.clear();
        if (taken) {
            return true;
        }
        // The sink failed on buffered bytes: m_sink_failed makes settle store an error, and the
        // pump below is skipped.
        settle(HttpResult<void>{});
    }
    if (!m_final) {
        const std::uint64_t before = m_received;
        m_sink = &sink;
        auto pumped = pump([&] { return m_received != before; });
        m_sink = nullptr;
        if (m_received != before) {
            return true;
        }
        settle(pumped);
    }
    if (!*m_final) {
        return std::unexpected(m_final->error());
    }
    return false;
}

// A pump failure wins; otherwise the end is clean only when libcurl reported success with no cap
// or sink failure. The transfer is released once the outcome is fixed.
const HttpResult<std::optional<Bytes>>& CurlTransfer::settle(const HttpResult<void>& pumped) {
    if (!pumped) {
        m_final = std::unexpected(pumped.error());
    } else if (m_result == CURLE_OK && !m_over_cap && !m_sink_failed) {
        m_final = std::optional<Bytes>{};
    } else {
        m_final = std::unexpected(finished_error());
    }
    release();
    return *m_final;
}

} // namespace

// The environment names OpenSSL uses for its trust locations are read with secure_getenv, which
// gives null in a privileged process; then OpenSSL's compiled-in defaults apply.
Result<HttpClient> HttpClient::create(HttpClientSettings settings) {
    global_init_once();
    auto state = std::make_shared<State>();
    const char* file = secure_getenv(X509_get_default_cert_file_env());
    const char* dir = secure_getenv(X509_get_default_cert_dir_env());
    state->trust_file = file != nullptr ? file : X509_get_default_cert_file();
    state->trust_dir = dir != nullptr ? dir : X509_get_default_cert_dir();
    if (settings.extra_ca_file) {
        const std::string path = settings.extra_ca_file->string();
        BIO* bio = BIO_new_file(path.c_str(), "r");
        if (bio == nullptr) {
            return fail("无法读取证书文件：" + path);
        }
        // Every certificate in the file is read until a read fails; ERR_clear_error drops the
        // error left by that last read.
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            state->extra_cas.emplace_back(cert);
        }
        BIO_free(bio);
        ERR_clear_error();
        if (state->extra_cas.empty()) {
            return fail("证书文件中没有证书：" + path);
        }
    }
    state->share = curl_share_init();
    if (state->share == nullptr) {
        return fail("无法初始化网络连接。");
    }
    curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &State::lock);
    curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
    // The share's lock callbacks get the State's address, which stays fixed for the client's life.
    curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
    // Only name lookups and TLS sessions are shared; open connections stay with each multi handle.
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    state->settings = std::move(settings);
    return HttpClient(std::move(state));
}

const HttpClientSettings& HttpClient::settings() const {
    return m_state->settings;
}

// The method, each header and the address are checked, and a stop requested already is honoured,
// all before any connection is made.
HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    if (!is_method_token(request.method)) {
        return failure(HttpErrorKind::invalid_request, "invalid method");
    }
    for (const auto& header : request.headers) {
        if (auto checked = check_header(header); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto url = parse_https_url(request.url);
    if (!url) {
        return std::unexpected(url.error());
    }
    if (stop.stop_requested()) {
        return failure(HttpErrorKind::cancelled, "the request was cancelled");
    }

    using Clock = std::chrono::steady_clock;
    // A request's own timeout overrides the client's. The deadline covers every hop: with 5000 ms
    // and a first hop taking 1200 ms, the next hop gets about 3800 ms.
    const auto timeout = request.timeout ? request.timeout : m_state->settings.request_timeout;
    // A plain time point beside a flag: g++ 12 at -O3 takes an optional one for uninitialised.
    const bool bounded = timeout.has_value();
    const Clock::time_point deadline =
        Clock::now() + timeout.value_or(std::chrono::milliseconds(0));

    // The request's own origin: the only one credentials are sent to.
    auto origin = parse_https_url(request.url);
    if (!origin) {
        return std::unexpected(origin.error());
    }
    Hop hop{request.method, std::move(*url), request.headers, request.body};
    for (int redirects = 0;; ++redirects) {
        std::optional<std::chrono::milliseconds> remaining;
        if (bounded) {
            remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining->count() <= 0) {
                return failure(HttpErrorKind::timeout, "the whole-request time-out ran out");
            }
        }
        // The body cap is the request's own, else the client's setting.
        auto transfer = std::make_unique<CurlTransfer>(
            m_state, stop, request.max_body_bytes.value_or(m_state->settings.max_body_bytes));
        if (auto started = transfer->start(hop, remaining); !started) {
            return std::unexpected(started.error());
        }
        if (auto head = transfer->wait_for_head(); !head) {
            return std::unexpected(head.error());
        }
        const int status = transfer->status();
        const RedirectPolicy policy = m_state->settings.redirects;
        // With no redirect policy, or a status not followed, the reply comes back as it is.
        if (policy != RedirectPolicy::none && is_followed_redirect(status)) {
            std::optional<std::string> location;
            for (const auto& h : transfer->headers()) {
                if (header_named(h, "location")) {
                    location = h.value;
                    break;
                }
            }
            // A missing or unresolvable Location, a non-HTTPS target or, outside credential_safe,
            // a change of origin from the current hop leaves the 3xx reply as the answer.
            auto next = location ? resolve_location(hop.url, *location) : std::nullopt;
            // Under credential_safe, credentials in the target fail the request outright, whatever
            // its origin.
            if (next && policy == RedirectPolicy::credential_safe &&
                (!url_part(next->handle.get(), CURLUPART_USER).empty() ||
                 !url_part(next->handle.get(), CURLUPART_PASSWORD).empty())) {
                return failure(HttpErrorKind::redirect,
                               "a redirect address carrying a user name or password is refused");
            }
            if (next && url_part(next->handle.get(), CURLUPART_SCHEME) == "https" &&
                (policy == RedirectPolicy::credential_safe || same_origin(hop.url, *next))) {
                if (carries_credentials(*next)) {
                    // They would be sent on, and come back to the caller in the reply's address.
                    return failure(HttpErrorKind::redirect,
                                   "a redirect address may not carry a user name or password");
                }
                // Checked only when about to follow, so the count is of redirects followed.
                if (redirects == k_max_redirects) {
                    return failure(HttpErrorKind::redirect,
                                   fmt::format("more than {} redirects", k_max_redirects));
                }
                // 303 turns any method but HEAD into GET, and 301 or 302 turn only POST into GET;
                // 307 and 308 keep the method and body: a POST answered with 307 is sent again
                // with its body.
                const bool becomes_get = (status == 303 && hop.method != "HEAD") ||
                                         ((status == 301 || status == 302) && hop.method == "POST");
                if (becomes_get) {
                    hop.method = "GET";
                    hop.body.reset();
                    std::erase_if(hop.headers, [](const HttpHeader& h) {
                        return header_named(h, "content-type") || header_named(h, "content-length");
                    });
                }
                // Compared with the request's first address, not the previous hop; headers removed
                // here stay removed, even if a later hop returns to that origin.
                if (!same_origin(*origin, *next)) {
                    std::erase_if(hop.headers, [](const HttpHeader& h) {
                        return h.sensitive || header_named(h, "authorization");
                    });
                }
                hop.url = std::move(*next);
                continue;
            }
        }
        // The reply carries the address of the last hop, the one that answered.
        std::string answered = hop.url.text;
        HttpReplyHead head = transfer->take_head(std::move(answered));
        // The transfer becomes the response's body reader, bytes already buffered included.
        return HttpResponse(std::move(head), std::move(transfer));
    }
}

} // namespace orvane::platform
