/*
 * Tests send_classroom_request against the fixture's fake HTTPS server. route() scripts the reply
 * for a method and path, each call builds a ClassroomService from the fixture's client and base,
 * and server.requests() and connection_count() show what actually went over the wire. Any reply,
 * whatever its status or body, becomes a record of status, JSON body, request id and retry-after.
 * Keys and tokens are checked before any connection opens, request and reply bodies are bounded,
 * and each way of failing to get a reply maps to its own error code.
 */
#include "classroom/idempotency_key.h"
#include "classroom/request_sender.h"
#include "classroom_service_fixture.h"

#include <chrono>

namespace orvane::classroom {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::Framing;
using testing_support::classroom_token;
using testing_support::ClassroomServiceTest;
using testing_support::trusting;

// send builds a fresh service with the default reply bound for every call; get sends a GET with no
// token, key or body.
class RequestSenderTest : public ClassroomServiceTest {
protected:
    Result<ClassroomApiResponse> send(const ClassroomRequest& request) {
        return send_classroom_request(ClassroomService{auth->api_client, auth->api_base}, request);
    }
    Result<ClassroomApiResponse> get(std::string_view path) {
        return send(ClassroomRequest{.method = "GET", .path = path});
    }
};

// An empty body becomes {}, and valid JSON is parsed, so compact output sorts the keys. Any other
// text, including whitespace, trailing text after JSON and invalid UTF-8, is wrapped as
// {"message": text}, with the byte 0xFF turned into the UTF-8 replacement character. Error
// statuses such as 500, 429 and 401 still give a successful result.
TEST_F(RequestSenderTest, AnyReplyBecomesAResponseRecord) {
    struct Case {
        int status;
        std::string body;
        std::string expected_body; // compact JSON
    };
    const Case cases[] = {
        {204, "", "{}"},
        {200, R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
        {200, "null", "null"},
        {200, "OK", R"({"message":"OK"})"},
        {200, " \n", R"({"message":" \n"})"},
        {500, "\xFF\x41",
         "{\"message\":\"\xEF\xBF\xBD"
         "A\"}"},
        {429, R"({"error":{"code":"RATE"}})", R"({"error":{"code":"RATE"}})"},
        {401, "[1]", "[1]"},
        {200, R"({"a":1} x)", R"({"message":"{\"a\":1} x"})"},
    };
    for (const auto& c : cases) {
        route("GET", "/classroom/me", FakeReply::text(c.status, c.body));
        const auto reply = get("/classroom/me");
        ASSERT_TRUE(reply) << c.body << ": " << reply.error().text;
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(json::to_compact(reply->body), c.expected_body) << c.body;
    }
    // Missing X-Request-Id and Retry-After headers serialise as empty strings next to the status
    // and body.
    route("GET", "/classroom/me", FakeReply::text(204, ""));
    EXPECT_EQ(serialize_classroom_api_response(get("/classroom/me").value()),
              R"({"status":204,"body":{},"requestId":"","retryAfter":""})");
}

// The 302 is handed back as the status, and the redirect target on the same server never receives
// a request.
TEST_F(RequestSenderTest, RedirectIsAnsweredNotFollowed) {
    route("GET", "/classroom/me", FakeReply::redirect(302, server.url("/v1/classroom/sync")));
    const auto reply = get("/classroom/me");
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 302);
    EXPECT_TRUE(requests_to("/classroom/sync").empty());
}

// X-Request-Id is kept whole only when every byte is visible ASCII or tab; one non-ASCII or DEL
// byte blanks it rather than being trimmed, and absent and empty both give "". Retry-After passes
// through in every case.
TEST_F(RequestSenderTest, ReplyHeadersPassOnlyAsVisibleAscii) {
    struct Case {
        std::optional<std::string> request_id;
        std::string expected;
    };
    const Case cases[] = {
        {"req-42\tx", "req-42\tx"}, {std::nullopt, ""}, {"", ""},
        {"req-\xC3\xA9", ""},       {"req-\x7F", ""},
    };
    for (const auto& c : cases) {
        FakeReply reply = FakeReply::text(429, "{}");
        if (c.request_id) {
            reply.headers.push_back({"X-Request-Id", *c.request_id});
        }
        reply.headers.push_back({"Retry-After", "120"});
        route("GET", "/classroom/me", reply);
        const auto answer = get("/classroom/me");
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(answer->request_id, c.expected);
        EXPECT_EQ(answer->retry_after, "120");
    }
}

// The path keeps its query and gains the base's /v1 prefix. The body is written compactly with
// sorted keys and raw UTF-8. The 80-character key is the longest one accepted; 81 is refused
// further down. The second, plain GET shows that the authorization, key and content-type headers
// are sent only when a token, key or body is given.
TEST_F(RequestSenderTest, RequestCarriesTheFixedHeadersTokenKeyAndBody) {
    route("POST", "/classroom/presence", FakeReply::text(200, "{}"));
    const json::Value body = json::Object{{"z", 1}, {"a", "教室"}};
    const std::string key(80, 'K');
    ASSERT_TRUE(send(ClassroomRequest{.method = "POST",
                                      .path = "/classroom/presence?x=1",
                                      .token = classroom_token(),
                                      .key = key,
                                      .body = &body}));
    route("GET", "/classroom/me", FakeReply::text(200, "{}"));
    ASSERT_TRUE(get("/classroom/me"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    const auto& posted = requests[0];
    EXPECT_EQ(posted.target, "/v1/classroom/presence?x=1");
    EXPECT_EQ(posted.header("Accept"), "application/json");
    EXPECT_EQ(posted.header("Authorization"), "Bearer " + classroom_token());
    EXPECT_EQ(posted.header("idempotency-key"), key);
    EXPECT_EQ(posted.header("Content-Type"), "application/json");
    EXPECT_EQ(posted.header("User-Agent"), "Orvane/desktop");
    EXPECT_EQ(posted.body, R"({"a":"教室","z":1})");
    const auto& plain = requests[1];
    EXPECT_EQ(plain.header("Authorization"), std::nullopt);
    EXPECT_EQ(plain.header("idempotency-key"), std::nullopt);
    EXPECT_EQ(plain.header("Content-Type"), std::nullopt);
    EXPECT_EQ(plain.body, "");
}

// A key that is too long or holds an underscore, a space or non-ASCII gives the key code. A token
// ending in CR LF, LF, non-ASCII or a tab gives the network-error code, so the token is refused
// even though a tab passes in reply headers. connection_count staying 0 shows both checks run
// before connecting.
TEST_F(RequestSenderTest, BadKeysAndInjectedHeadersAreRefusedBeforeAnythingIsSent) {
    route("GET", "/classroom/me", FakeReply::text(200, "{}"));
    for (const std::string& key : {std::string(81, 'K'), std::string("a_b"), std::string("a b"),
                                   std::string("cl\xC3\xA9")}) {
        EXPECT_EQ(
            error_of(send(ClassroomRequest{.method = "GET", .path = "/classroom/me", .key = key})),
            k_code_idempotency_key_invalid)
            << key;
    }
    for (const std::string& token :
         {classroom_token() + "\r\nX-Injected: 1", classroom_token() + "\n",
          classroom_token() + "\xC3\xA9", classroom_token() + "\t"}) {
        EXPECT_EQ(error_of(send(
                      ClassroomRequest{.method = "GET", .path = "/classroom/me", .token = token})),
                  k_code_network_error);
    }
    EXPECT_EQ(server.connection_count(), 0U);
}

TEST_F(RequestSenderTest, RequestBodyIsBoundedAtEightMebibytes) {
    route("POST", "/classroom/presence", FakeReply::text(200, "{}"));
    // A JSON string writes as its characters between two quotes.
    const json::Value exact(std::string(k_max_request_body - 2, 'x'));
    const auto sent =
        send(ClassroomRequest{.method = "POST", .path = "/classroom/presence", .body = &exact});
    ASSERT_TRUE(sent) << sent.error().text;
    // With k_max_request_body - 2 characters plus two quotes, the body lands exactly on the bound
    // and is sent.
    EXPECT_EQ(server.requests().at(0).body.size(), k_max_request_body);

    const json::Value over(std::string(k_max_request_body - 1, 'x'));
    EXPECT_EQ(error_of(send(ClassroomRequest{
                  .method = "POST", .path = "/classroom/presence", .body = &over})),
              k_code_body_too_large);
    // One more character makes the body one byte over; it is refused and the request count stays
    // at 1.
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(RequestSenderTest, ReplyIsBoundedByDeclaredAndStreamedLength) {
    // The running count is the same rule at any bound; a small one keeps the test quick.
    constexpr std::uint64_t k_bound = 64 * 1024;
    // The third argument sets the reply bound. Under each framing, exactly 64 KiB fits, and one
    // byte more is refused even when it arrives in 1000-byte pieces with no declared length,
    // because the bytes are counted as they stream in.
    const ClassroomService bounded{auth->api_client, auth->api_base, k_bound};
    const ClassroomRequest sync{.method = "GET", .path = "/classroom/sync"};
    const std::string exact(k_bound, 'a');
    for (const Framing framing :
         {Framing::content_length, Framing::chunked, Framing::close_delimited}) {
        FakeReply fits = FakeReply::text(200, exact);
        fits.framing = framing;
        route("GET", "/classroom/sync", fits);
        const auto accepted = send_classroom_request(bounded, sync);
        ASSERT_TRUE(accepted) << accepted.error().text;
        // The body is plain text, not JSON, so its full length is found under "message".
        EXPECT_EQ(accepted->body.find("message")->if_string()->size(), exact.size());

        FakeReply over = FakeReply::text(200, exact + "a");
        over.framing = framing;
        over.piece_size = 1000;
        route("GET", "/classroom/sync", over);
        EXPECT_EQ(error_of(send_classroom_request(bounded, sync)), k_code_response_too_large);
    }
    // The program's own bound, declared before a byte is read.
    FakeReply declared = FakeReply::text(200, "{}");
    // A declared length one over the program's bound is refused as too large before the body is
    // read.
    declared.declared_length = k_max_reply_body + 1;
    route("GET", "/classroom/sync", declared);
    EXPECT_EQ(error_of(get("/classroom/sync")), k_code_response_too_large);
    // A declared length equal to the bound is allowed; cutting the connection after two bytes then
    // shows up as a response error, not a size error.
    declared.declared_length = k_max_reply_body;
    declared.cut_after = 2;
    route("GET", "/classroom/sync", declared);
    EXPECT_EQ(error_of(get("/classroom/sync")), k_code_response_error);
}

// Four failures, four codes: a reply cut after 10 bytes is a response error, port 1 on loopback is
// a network error, a listener that never answers within the 200 ms connect timeout is a timeout,
// and a client built without trusting() fails the certificate check as a network error.
TEST_F(RequestSenderTest, FailuresToGetAReplyAreOneCodeEach) {
    FakeReply cut = FakeReply::text(200, std::string(1000, 'a'));
    cut.cut_after = 10;
    route("GET", "/classroom/me", cut);
    EXPECT_EQ(error_of(get("/classroom/me")), k_code_response_error);

    auto unreachable = build_api_client("https://127.0.0.1:1/v1", trusting(api_client_settings()));
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(error_of(send_classroom_request(
                  ClassroomService{(*unreachable)->api_client, (*unreachable)->api_base},
                  ClassroomRequest{.method = "GET", .path = "/classroom/me"})),
              k_code_network_error);

    fakes::SilentListener silent;
    auto settings = trusting(api_client_settings());
    settings.connect_timeout = 200ms;
    auto slow = build_api_client(silent.url("/v1"), settings);
    ASSERT_TRUE(slow);
    EXPECT_EQ(error_of(send_classroom_request(
                  ClassroomService{(*slow)->api_client, (*slow)->api_base},
                  ClassroomRequest{.method = "GET", .path = "/classroom/me"})),
              k_code_timeout);

    // A certificate nobody vouches for is no reply either.
    auto untrusting = build_api_client(server.origin() + "/v1");
    ASSERT_TRUE(untrusting);
    EXPECT_EQ(error_of(send_classroom_request(
                  ClassroomService{(*untrusting)->api_client, (*untrusting)->api_base},
                  ClassroomRequest{.method = "GET", .path = "/classroom/me"})),
              k_code_network_error);
}

} // namespace
} // namespace orvane::classroom
