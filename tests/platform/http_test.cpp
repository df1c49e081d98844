#include "fakes/fake_https_server.h"
#include "platform/http.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpsServer;
using fakes::FakeReply;
using fakes::Framing;
using fakes::TestCa;

HttpClientSettings trusting_settings() {
    HttpClientSettings settings;
    settings.user_agent = "Orvane/desktop";
    settings.connect_timeout = 15s;
    settings.request_timeout = 70s;
    settings.extra_ca_file = TestCa::shared().pem_file();
    return settings;
}

HttpClient make_client(const HttpClientSettings& settings) {
    auto client = HttpClient::create(settings);
    EXPECT_TRUE(client.has_value()) << client.error().text;
    return std::move(*client);
}

HttpClient make_client(RedirectPolicy redirects) {
    auto settings = trusting_settings();
    settings.redirects = redirects;
    return make_client(settings);
}

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

std::string body_text(HttpResponse& response) {
    auto body = response.read_to_end();
    EXPECT_TRUE(body.has_value()) << body.error().describe();
    return body ? std::string(as_text(*body)) : std::string();
}

TEST(HttpClient, RefusesAddressesOtherThanHttpsWithoutConnecting) {
    FakeHttpsServer server;
    server.route("GET", "/x", FakeReply::text(200, "x"));
    const auto client = make_client(RedirectPolicy::none);
    const std::string port = std::to_string(server.port());
    for (const std::string& url : std::vector<std::string>{
             "http://127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x",
             "127.0.0.1:" + port + "/x", "https://", "not a url"}) {
        SCOPED_TRACE(url);
        const auto reply = client.send(get(url));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpErrorKind::invalid_request);
    }
    EXPECT_EQ(server.connection_count(), 0u);

    // The same server over HTTPS is reached, so the count above would have seen a connection.
    auto reply = client.send(get(server.url("/x")));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, SendsMethodHeadersBodyAndUserAgentAsGiven) {
    FakeHttpsServer server;
    server.route("POST", "/v1/things", FakeReply::text(201, R"({"ok":true})"));
    server.route("GET", "/v1/things", FakeReply::text(200, "list"));
    const auto client = make_client(RedirectPolicy::none);

    HttpRequest post = get(server.url("/v1/things?x=1"));
    post.method = "POST";
    post.headers = {{"Accept", "application/json"},
                    {"Content-Type", "application/json"},
                    {"Idempotency-Key", "k-1"}};
    post.body = Bytes{'{', '}'};
    auto created = client.send(post);
    ASSERT_TRUE(created.has_value()) << created.error().describe();
    EXPECT_EQ(created->status(), 201);
    EXPECT_EQ(body_text(*created), R"({"ok":true})");
    auto listed = client.send(get(server.url("/v1/things")));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(body_text(*listed), "list");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/things?x=1");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("idempotency-key"), "k-1");
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("user-agent"), "Orvane/desktop");
    }
}

TEST(HttpClient, WithoutUserAgentSendsNoneAndAddsNoContentType) {
    FakeHttpsServer server;
    server.route("POST", "/presence", FakeReply::text(204, ""));
    auto settings = trusting_settings();
    settings.user_agent.reset();
    const auto client = make_client(settings);
    HttpRequest post = get(server.url("/presence"));
    post.method = "POST";
    auto reply = client.send(post);
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status(), 204);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("user-agent"), std::nullopt);
    EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClient, RefusesHeadersThatCouldSmuggleLinesBeforeConnecting) {
    FakeHttpsServer server;
    const auto client = make_client(RedirectPolicy::none);
    const HttpHeader bad[] = {
        {"Authorization", "Bearer a\r\nX-Injected: 1"},
        {"Authorization", "Bearer a\nb"},
        {"X-Null", std::string("a\0b", 3)},
        {"X-Del", "a\x7f"},
        {"Bad Name", "v"},
        {"Bad:Name", "v"},
        {"", "v"},
    };
    for (const auto& header : bad) {
        SCOPED_TRACE(header.name);
        HttpRequest request = get(server.url("/"));
        request.headers = {header};
        const auto reply = client.send(request);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpErrorKind::invalid_request);
    }
    HttpRequest bad_method = get(server.url("/"));
    bad_method.method = "GE T";
    EXPECT_EQ(client.send(bad_method).error().kind, HttpErrorKind::invalid_request);
    EXPECT_EQ(server.connection_count(), 0u);
    EXPECT_TRUE(check_header({"X-Tab", "a\tb"}).has_value());
}

TEST(HttpClient, WithoutRedirectsReturnsTheRedirectReplyUnchanged) {
    FakeHttpsServer server;
    auto redirect = FakeReply::redirect(302, "/target");
    redirect.headers.emplace_back("X-Request-Id", "r-1");
    server.route("GET", "/start", redirect);
    server.route("GET", "/target", FakeReply::text(200, "target"));
    const auto client = make_client(RedirectPolicy::none);
    auto reply = client.send(get(server.url("/start")));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status(), 302);
    EXPECT_EQ(reply->header("location"), "/target");
    EXPECT_EQ(reply->header("X-REQUEST-ID"), "r-1");
    EXPECT_EQ(reply->url(), server.url("/start"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, FollowsSameOriginRedirectsOnly) {
    FakeHttpsServer server;
    FakeHttpsServer other;
    server.route("GET", "/relative", FakeReply::redirect(302, "/next"));
    server.route("GET", "/next", FakeReply::redirect(301, server.url("/final?q=1")));
    server.route("GET", "/final", FakeReply::text(200, "final"));
    // Same address, other host name: another origin for the browser and for us.
    server.route(
        "GET", "/to-localhost",
        FakeReply::redirect(302, "https://localhost:" + std::to_string(server.port()) + "/final"));
    server.route("GET", "/to-other", FakeReply::redirect(307, other.url("/final")));
    server.route(
        "GET", "/to-http",
        FakeReply::redirect(302, "http://127.0.0.1:" + std::to_string(server.port()) + "/final"));
    other.route("GET", "/final", FakeReply::text(200, "other"));
    const auto client = make_client(RedirectPolicy::same_origin);

    HttpRequest request = get(server.url("/relative"));
    request.headers = {{"Authorization", "Bearer secret"}};
    auto followed = client.send(request);
    ASSERT_TRUE(followed.has_value()) << followed.error().describe();
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(body_text(*followed), "final");
    EXPECT_EQ(followed->url(), server.url("/final?q=1"));

    for (const char* path : {"/to-localhost", "/to-other", "/to-http"}) {
        SCOPED_TRACE(path);
        request.url = server.url(path);
        auto kept = client.send(request);
        ASSERT_TRUE(kept.has_value()) << kept.error().describe();
        EXPECT_GE(kept->status(), 300);
        EXPECT_LT(kept->status(), 400);
    }
    EXPECT_TRUE(other.requests().empty());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[2].target, "/final?q=1");
    EXPECT_EQ(seen[2].header("authorization"), "Bearer secret");
}

TEST(HttpClient, RedirectStatusDecidesWhetherMethodAndBodyAreKept) {
    FakeHttpsServer server;
    server.route("POST", "/see-other", FakeReply::redirect(303, "/landing"));
    server.route("POST", "/temporary", FakeReply::redirect(307, "/landing"));
    server.route("GET", "/landing", FakeReply::text(200, "got"));
    server.route("POST", "/landing", FakeReply::text(200, "posted"));
    const auto client = make_client(RedirectPolicy::same_origin);
    for (const auto& [path, expected] :
         {std::pair{"/see-other", "got"}, std::pair{"/temporary", "posted"}}) {
        HttpRequest post = get(server.url(path));
        post.method = "POST";
        post.headers = {{"Content-Type", "text/plain"}};
        post.body = Bytes{'h', 'i'};
        auto reply = client.send(post);
        ASSERT_TRUE(reply.has_value()) << reply.error().describe();
        EXPECT_EQ(body_text(*reply), expected);
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].header("content-type"), std::nullopt);
    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].body, "hi");
}

TEST(HttpClient, GivesUpAfterTenRedirects) {
    FakeHttpsServer server;
    server.route("GET", "/loop", FakeReply::redirect(302, "/loop"));
    const auto client = make_client(RedirectPolicy::same_origin);
    const auto reply = client.send(get(server.url("/loop")));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpErrorKind::redirect);
    EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpClient, ConnectTimeOutEndsAHandshakeThatNeverCompletes) {
    fakes::SilentListener silent;
    auto settings = trusting_settings();
    settings.connect_timeout = 300ms;
    settings.request_timeout.reset();
    const auto client = make_client(settings);
    const auto reply = client.send(get(silent.url("/")));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpErrorKind::timeout) << reply.error().describe();
}

TEST(HttpClient, WholeRequestTimeOutCoversTheHeadAndTheBody) {
    FakeHttpsServer server;
    auto slow_head = FakeReply::text(200, "late");
    slow_head.head_delay = 20s;
    server.route("GET", "/slow-head", slow_head);
    // Sent in 300 ms steps: 3 s in all, past the client's bound but not the patient one's.
    auto slow_body = FakeReply::text(200, std::string(10, 'b'));
    slow_body.piece_size = 1;
    slow_body.piece_delay = 300ms;
    server.route("GET", "/slow-body", slow_body);

    auto settings = trusting_settings();
    settings.request_timeout = 2s; // room for a handshake on a loaded machine
    const auto client = make_client(settings);
    const auto head = client.send(get(server.url("/slow-head")));
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, HttpErrorKind::timeout);

    auto body = client.send(get(server.url("/slow-body")));
    ASSERT_TRUE(body.has_value()) << body.error().describe();
    const auto read = body->read_to_end();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, HttpErrorKind::timeout);

    // A per-request time-out replaces the client's.
    HttpRequest patient = get(server.url("/slow-body"));
    patient.timeout = 20s;
    auto whole = client.send(patient);
    ASSERT_TRUE(whole.has_value()) << whole.error().describe();
    EXPECT_EQ(body_text(*whole), std::string(10, 'b'));
}

TEST(HttpClient, BodyCutShortIsAnErrorAfterTheBytesThatArrived) {
    FakeHttpsServer server;
    for (const auto framing : {Framing::content_length, Framing::chunked}) {
        const std::string path = framing == Framing::chunked ? "/chunked" : "/length";
        auto cut = FakeReply::text(200, std::string(40000, 'c'));
        cut.framing = framing;
        cut.cut_after = 20000;
        server.route("GET", path, cut);
    }
    auto short_declared = FakeReply::text(200, "abc");
    short_declared.declared_length = 10;
    server.route("GET", "/short", short_declared);
    const auto client = make_client(RedirectPolicy::none);
    for (const char* path : {"/chunked", "/length", "/short"}) {
        SCOPED_TRACE(path);
        auto reply = client.send(get(server.url(path)));
        ASSERT_TRUE(reply.has_value()) << reply.error().describe();
        std::size_t received = 0;
        HttpResult<std::optional<Bytes>> chunk;
        while ((chunk = reply->next_chunk()) && *chunk) {
            received += (*chunk)->size();
        }
        ASSERT_FALSE(chunk.has_value());
        EXPECT_EQ(chunk.error().kind, HttpErrorKind::connection) << chunk.error().describe();
        EXPECT_LE(received, 20000u);
        // The error stays.
        EXPECT_FALSE(reply->next_chunk().has_value());
    }
}

TEST(HttpClient, PiecesHandedToASinkEndLikeReturnedOnes) {
    FakeHttpsServer server;
    std::string payload;
    for (int i = 0; i < 300000; ++i) {
        payload += static_cast<char>('a' + i % 26);
    }
    auto whole = FakeReply::text(200, payload);
    whole.piece_size = 7000;
    server.route("GET", "/whole", whole);
    auto cut = whole;
    cut.cut_after = 20000;
    server.route("GET", "/cut", cut);
    const auto client = make_client(RedirectPolicy::none);

    // A piece already taken out stays taken; the sink gets exactly the rest, in order.
    auto reply = client.send(get(server.url("/whole")));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    auto first = reply->next_chunk();
    ASSERT_TRUE(first && *first);
    std::string gathered(as_text(**first));
    const BodySink gather = [&gathered](ByteView piece) {
        gathered += as_text(piece);
    };
    HttpResult<bool> more;
    while ((more = reply->next_chunk_into(gather)) && *more) {
    }
    ASSERT_TRUE(more.has_value()) << more.error().describe();
    EXPECT_EQ(gathered, payload);
    const auto after_end = reply->next_chunk_into(gather);
    ASSERT_TRUE(after_end.has_value());
    EXPECT_FALSE(*after_end);

    // A cut body: the bytes that arrived, then the error, which stays.
    auto cut_reply = client.send(get(server.url("/cut")));
    ASSERT_TRUE(cut_reply.has_value());
    gathered.clear();
    while ((more = cut_reply->next_chunk_into(gather)) && *more) {
    }
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().kind, HttpErrorKind::connection) << more.error().describe();
    EXPECT_LE(gathered.size(), 20000u);
    EXPECT_FALSE(cut_reply->next_chunk_into(gather).has_value());

    // A sink that cannot take a piece stops the transfer instead of throwing through libcurl.
    auto refused = client.send(get(server.url("/whole")));
    ASSERT_TRUE(refused.has_value());
    const BodySink full = [](ByteView) {
        throw std::bad_alloc();
    };
    const auto stored = refused->next_chunk_into(full);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().detail, "the reply body could not be stored");
    EXPECT_FALSE(refused->next_chunk().has_value());
}

TEST(HttpClient, StreamsChunkedAndClosedBodiesWhole) {
    FakeHttpsServer server;
    std::string payload;
    for (int i = 0; i < 50000; ++i) {
        payload += static_cast<char>('a' + i % 26);
    }
    for (const auto framing :
         {Framing::content_length, Framing::chunked, Framing::close_delimited}) {
        auto reply = FakeReply::text(200, payload);
        reply.framing = framing;
        reply.piece_size = 7000;
        server.route("GET", "/f" + std::to_string(static_cast<int>(framing)), reply);
    }
    const auto client = make_client(RedirectPolicy::none);
    for (int framing = 0; framing < 3; ++framing) {
        SCOPED_TRACE(framing);
        auto reply = client.send(get(server.url("/f" + std::to_string(framing))));
        ASSERT_TRUE(reply.has_value()) << reply.error().describe();
        EXPECT_EQ(reply->content_length(),
                  framing == 0 ? std::optional<std::uint64_t>(payload.size()) : std::nullopt);
        EXPECT_EQ(body_text(*reply), payload);
        const auto after_end = reply->next_chunk();
        ASSERT_TRUE(after_end.has_value());
        EXPECT_FALSE(after_end->has_value());
    }
}

TEST(HttpClient, SizeCapStopsTheTransfer) {
    FakeHttpsServer server;
    server.route("GET", "/big", FakeReply::text(200, std::string(100000, 'x')));
    const auto client = make_client(RedirectPolicy::none);
    HttpRequest request = get(server.url("/big"));
    request.max_body_bytes = 99999;
    auto over = client.send(request);
    ASSERT_TRUE(over.has_value());
    const auto read = over->read_to_end();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, HttpErrorKind::too_large);

    request.max_body_bytes = 100000;
    auto exact = client.send(request);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(body_text(*exact).size(), 100000u);
}

TEST(HttpClient, RangeHeadersPassThroughAndAPartialReplyStreams) {
    FakeHttpsServer server;
    auto partial = FakeReply::text(206, "world");
    partial.headers.emplace_back("Content-Range", "bytes 6-10/11");
    server.route("GET", "/file", partial);
    const auto client = make_client(RedirectPolicy::same_origin);
    HttpRequest request = get(server.url("/file"));
    request.headers = {{"Range", "bytes=6-"}, {"If-Range", "\"abc\""}};
    auto reply = client.send(request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status(), 206);
    EXPECT_EQ(reply->header("content-range"), "bytes 6-10/11");
    EXPECT_EQ(body_text(*reply), "world");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("range"), "bytes=6-");
    EXPECT_EQ(seen[0].header("if-range"), "\"abc\"");
}

TEST(HttpClient, RefusesCertificatesItDoesNotTrust) {
    const TestCa stranger("Stranger CA");
    FakeHttpsServer unknown(stranger);
    FakeHttpsServer known;
    unknown.route("GET", "/", FakeReply::text(200, "x"));
    known.route("GET", "/", FakeReply::text(200, "x"));

    auto system_only = trusting_settings();
    system_only.extra_ca_file.reset();
    const auto untrusting = make_client(system_only);
    const auto trusting = make_client(RedirectPolicy::none);

    const auto refused_known = untrusting.send(get(known.url("/")));
    ASSERT_FALSE(refused_known.has_value());
    EXPECT_EQ(refused_known.error().kind, HttpErrorKind::tls) << refused_known.error().describe();
    const auto refused_stranger = trusting.send(get(unknown.url("/")));
    ASSERT_FALSE(refused_stranger.has_value());
    EXPECT_EQ(refused_stranger.error().kind, HttpErrorKind::tls);
    EXPECT_TRUE(unknown.requests().empty());
    EXPECT_TRUE(trusting.send(get(known.url("/"))).has_value());
}

// A trusted certificate for another name is refused like an untrusted one: the address's
// host must be among the certificate's names.
TEST(HttpClient, RefusesACertificateForAnotherHostName) {
    FakeHttpsServer elsewhere(TestCa::shared(), "DNS:service.example.test");
    elsewhere.route("GET", "/", FakeReply::text(200, "x"));
    const auto client = make_client(RedirectPolicy::none);
    const auto refused = client.send(get(elsewhere.url("/")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::tls) << refused.error().describe();
    EXPECT_TRUE(elsewhere.requests().empty());
}

// A same-origin redirect whose address carries a user name and password is not followed: the
// credentials would travel on and come back to the caller in the reply's address.
TEST(HttpClient, RefusesARedirectThatCarriesCredentials) {
    FakeHttpsServer server;
    server.route("GET", "/start",
                 FakeReply::redirect(302, "https://user:pass@127.0.0.1:" +
                                              std::to_string(server.port()) + "/final"));
    server.route("GET", "/final", FakeReply::text(200, "final"));
    const auto client = make_client(RedirectPolicy::same_origin);
    const auto refused = client.send(get(server.url("/start")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::redirect);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Without a cap of its own a request still has one: the client's, 64 MiB unless set.
TEST(HttpClient, EveryClientHasADefaultReplyCap) {
    EXPECT_EQ(HttpClientSettings{}.max_body_bytes, 64ull << 20);
    FakeHttpsServer server;
    server.route("GET", "/big", FakeReply::text(200, std::string(5000, 'x')));
    auto settings = trusting_settings();
    settings.max_body_bytes = 4999;
    const auto client = make_client(settings);
    auto over = client.send(get(server.url("/big")));
    ASSERT_TRUE(over.has_value());
    const auto read = over->read_to_end();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, HttpErrorKind::too_large);
    // A request's own cap raises it.
    HttpRequest request = get(server.url("/big"));
    request.max_body_bytes = 5000;
    auto raised = client.send(request);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(body_text(*raised).size(), 5000u);
}

TEST(HttpClient, HonoursSslCertFileLikeOpenSsl) {
    FakeHttpsServer server;
    server.route("GET", "/", FakeReply::text(200, "trusted"));
    auto settings = trusting_settings();
    settings.extra_ca_file.reset();
    ::setenv("SSL_CERT_FILE", TestCa::shared().pem_file().c_str(), 1);
    auto client = HttpClient::create(settings);
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(client.has_value());
    auto reply = client->send(get(server.url("/")));
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(body_text(*reply), "trusted");
}

TEST(HttpClient, ExtraCaFileThatCannotBeReadFailsTheBuild) {
    auto settings = trusting_settings();
    settings.extra_ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(HttpClient::create(settings).has_value());
}

TEST(HttpClient, StopTokenCancelsAWaitingRequest) {
    FakeHttpsServer server;
    auto slow = FakeReply::text(200, "late");
    slow.head_delay = 5s;
    server.route("GET", "/slow", slow);
    const auto client = make_client(RedirectPolicy::none);
    std::stop_source stop;
    std::jthread canceller([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto reply = client.send(get(server.url("/slow")), stop.get_token());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpErrorKind::cancelled);

    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(client.send(get(server.url("/slow")), already.get_token()).error().kind,
              HttpErrorKind::cancelled);
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
    FakeHttpsServer server;
    server.route("GET", "/n", [](const fakes::RecordedRequest& request) {
        return FakeReply::text(200, request.target.substr(request.target.find('=') + 1));
    });
    const auto client = make_client(RedirectPolicy::same_origin);
    std::vector<std::string> answers(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < answers.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    auto reply = client.send(get(server.url("/n?i=" + std::to_string(t))));
                    if (reply) {
                        auto body = reply->read_to_end();
                        answers[t] += body ? std::string(as_text(*body)) : "!";
                    }
                }
            });
        }
    }
    for (std::size_t t = 0; t < answers.size(); ++t) {
        EXPECT_EQ(answers[t], std::string(3, static_cast<char>('0' + t)));
    }
    EXPECT_EQ(server.requests().size(), 24u);
}

} // namespace
} // namespace orvane::platform
