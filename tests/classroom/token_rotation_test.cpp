/*
 * Exercises rotate_classroom_token through the classroom service fixture. Each test scripts the
 * fake server's reply for the rotate path, calls rotate(), and checks three things: the returned
 * token and generation, what the backend stored, and how many exchanges reached the server. The
 * fixture clock decides when a new exchange is due. A successful check is reused for 24 hours and
 * a not-found reply for one hour, while unusable replies leave the check due. An identity stored
 * before or during the exchange wins over the rotation result, and concurrent callers share one
 * request.
 */
#include "classroom/relay_allow_list.h"
#include "classroom/token_rotation.h"
#include "classroom_service_fixture.h"

#include <chrono>
#include <thread>

namespace orvane::classroom {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using testing_support::classroom_token;
using testing_support::ClassroomServiceTest;

constexpr char k_class[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
constexpr char k_binding[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class TokenRotationTest : public ClassroomServiceTest {
protected:
    // Binds the default classroom token before each test, so every test starts with a stored,
    // usable identity unless it deletes or replaces it.
    void SetUp() override { bind(); }
    // Counts recorded requests to the rotate path; tests compare it to tell a reused result from a
    // fresh exchange with the server.
    std::size_t exchanges() const { return requests_to(k_rotate_path).size(); }
    Result<TokenRead> rotate() { return rotate_classroom_token(context()); }
    // Routes the next exchange on the rotate path to this reply; tests call it again to script
    // successive replies, relying on the later route taking effect.
    void reply(int status, std::string body) {
        route("POST", k_rotate_path, json_reply(status, std::move(body)));
    }
    // Yields an empty string when no binding is stored, so find() checks simply fail instead of
    // dereferencing an empty optional.
    std::string stored_binding() const {
        return backend.text(k_user_classroom_credential_binding).value_or("");
    }
};

// The exchange sends the old token as a Bearer header with an empty JSON body and no idempotency
// key, then stores the issued token. Calls at 0 and at 24h - 1s reuse that result with one
// exchange; at exactly 24h a second exchange runs, and its rotated:false reply keeps the issued
// token.
TEST_F(TokenRotationTest, FirstCallRotatesThenTheTokenIsReusedForADay) {
    const std::string issued = classroom_token('n');
    reply(200, R"({"rotated":true,"token":")" + issued + R"(","classId":")" + k_class +
                   R"(","bindingId":")" + k_binding + R"("})");
    const auto first = rotate();
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->token, issued);
    EXPECT_EQ(first->generation, generation());
    EXPECT_EQ(stored_token(), issued);
    // The stored binding text must contain the class id exactly as the server sent it.
    EXPECT_NE(stored_binding().find(k_class), std::string::npos); // kept as sent
    const auto sent = requests_to(k_rotate_path).at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + classroom_token());
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(sent.header("idempotency-key"), std::nullopt);

    EXPECT_EQ(rotate()->token, issued);
    clock.advance(24h - 1s);
    EXPECT_EQ(rotate()->token, issued);
    EXPECT_EQ(exchanges(), 1U);
    // Reaching exactly 24h since the check makes it due again.
    clock.advance(1s);
    reply(200, R"({"rotated":false})");
    EXPECT_EQ(rotate()->token, issued);
    EXPECT_EQ(exchanges(), 2U);
}

// The empty stored binding means the binding in a rotated:false reply must be saved again. The
// token and generation stay the same, and the check is still postponed: 23h later no new exchange
// runs.
TEST_F(TokenRotationTest, KeptTokenPostponesTheCheckAndResavesAReturnedBinding) {
    backend.put_text(k_user_classroom_credential_binding, "");
    reply(200, R"({"rotated":false,"classId":")" + std::string(k_class) + R"(","bindingId":")" +
                   k_binding + R"("})");
    const std::uint64_t before = generation();
    const auto kept = rotate();
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->token, classroom_token());
    EXPECT_EQ(kept->generation, before);
    EXPECT_EQ(load_classroom_identity(access)->class_id, k_class);
    clock.advance(23h);
    ASSERT_TRUE(rotate());
    EXPECT_EQ(exchanges(), 1U);
}

// A 404 keeps the current token but postpones the next check only by one hour. At 3599s there is
// no exchange, at 3600s a second one runs, and no refresh is requested.
TEST_F(TokenRotationTest, NotFoundKeepsTheTokenForAnHourOnly) {
    reply(404, R"({"error":{"code":"NOT_FOUND"}})");
    EXPECT_EQ(rotate()->token, classroom_token());
    clock.advance(3599s);
    ASSERT_TRUE(rotate());
    EXPECT_EQ(exchanges(), 1U);
    clock.advance(1s);
    ASSERT_TRUE(rotate());
    EXPECT_EQ(exchanges(), 2U);
    EXPECT_EQ(refreshes_required, 0);
}

// A 403 fails with access denied, keeps the stored token and raises refreshes_required to 1. A 401
// deletes the token and raises it to 2. After that, a call fails with identity missing without
// sending anything, so exchanges stays at 2.
TEST_F(TokenRotationTest, RefusedTokenMarksTheCatalogAndA401DiscardsIt) {
    reply(403, "{}");
    EXPECT_EQ(error_of(rotate()), k_code_emergency_access_denied);
    EXPECT_EQ(stored_token(), classroom_token());
    EXPECT_EQ(refreshes_required, 1);

    reply(401, "{}");
    EXPECT_EQ(error_of(rotate()), k_code_identity_missing);
    EXPECT_FALSE(stored_token());
    EXPECT_EQ(refreshes_required, 2);
    EXPECT_EQ(error_of(rotate()), k_code_identity_missing);
    EXPECT_EQ(exchanges(), 2U);
}

// Each row is a reply the rotation must reject: missing or mistyped fields, an empty token, a
// success status other than 200, a malformed class id, a token failing the served-token check, and
// throttle, server-error or redirect statuses reported as network errors.
TEST_F(TokenRotationTest, UnusableRepliesStoreNothingAndKeepTheCheckDue) {
    const std::string issued = classroom_token('n');
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {200, "{}", k_code_response_invalid},
        {200, "", k_code_response_invalid},
        {200, "not json", k_code_response_invalid},
        {200, R"({"rotated":"true","token":")" + issued + "\"}", k_code_response_invalid},
        {200, R"({"rotated":true,"token":""})", k_code_response_invalid},
        {200, R"({"rotated":true})", k_code_response_invalid},
        {201, R"({"rotated":true,"token":")" + issued + R"(","classId":")" + k_class + "\"}",
         k_code_response_invalid},
        {200, R"({"rotated":false,"classId":7,"bindingId":")" + std::string(k_binding) + "\"}",
         k_code_response_invalid},
        {200, R"({"rotated":false,"classId":"x","bindingId":")" + std::string(k_binding) + "\"}",
         k_code_response_invalid},
        {200, R"({"rotated":true,"token":"wrong-marker-token-000000"})",
         k_text_served_token_invalid},
        {429, "{}", k_code_network_error},
        {500, "{}", k_code_network_error},
        {302, "{}", k_code_network_error},
    };
    // Snapshot before the loop; afterwards an equal change count and generation show no row stored
    // anything, and one exchange per row shows no failure postponed the next check.
    const auto changes = backend.changes().size();
    const std::uint64_t before = generation();
    for (const auto& c : cases) {
        reply(c.status, c.body);
        EXPECT_EQ(error_of(rotate()), c.expected) << c.status << " " << c.body;
    }
    EXPECT_EQ(backend.changes().size(), changes);
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(exchanges(), std::size(cases));
}

// After a checked and cached result, binding another token must force a fresh exchange rather than
// reuse, and the call returns the newly bound token.
TEST_F(TokenRotationTest, ChangedIdentityMakesTheNextCallCheckAgain) {
    reply(200, R"({"rotated":false})");
    ASSERT_TRUE(rotate());
    bind(classroom_token('f')); // a classroom identity flow stored another token
    EXPECT_EQ(rotate()->token, classroom_token('f'));
    EXPECT_EQ(exchanges(), 2U);
}

// For every reply kind, including a successful rotation, an identity saved while the request is in
// flight makes the call report identity changed and leaves the flow's token stored.
TEST_F(TokenRotationTest, IdentityStoredDuringTheExchangeWins) {
    const std::string issued = classroom_token('n');
    const std::string flows = classroom_token('f');
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {200, R"({"rotated":true,"token":")" + issued + "\"}"},
             {200, R"({"rotated":false})"},
             {404, "{}"},
             {401, "{}"}}) {
        bind();
        // Rebinding and moving 25h ahead makes each iteration start with the check due.
        clock.advance(25h);
        // The handler captures status and body by value so it keeps its own copies for the
        // exchange, independent of the loop variables.
        route("POST", k_rotate_path, [&, status, body](const fakes::RecordedRequest&) {
            // An identity flow begins and saves while the rotation waits for its reply.
            const auto begun = access.begin_identity_change(TokenSlot::Classroom);
            EXPECT_TRUE(save_classroom_identity(access, flows, *begun, std::nullopt));
            return json_reply(status, body);
        });
        EXPECT_EQ(error_of(rotate()), k_code_identity_changed) << status << body;
        EXPECT_EQ(stored_token(), flows) << status << body;
    }
}

// Four threads call while the reply is held back by 200ms; all must succeed with the bound token
// and only one request may reach the server.
TEST_F(TokenRotationTest, ConcurrentCallersShareOneExchange) {
    fakes::FakeReply slow = json_reply(200, R"({"rotated":false})");
    slow.head_delay = 200ms;
    route("POST", k_rotate_path, slow);
    // Prefilled with a failure, so a thread that never assigned its slot is reported as a failure.
    std::vector<Result<TokenRead>> results(4, fail("not run"));
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&] { result = rotate(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(result->token, classroom_token());
    }
    EXPECT_EQ(exchanges(), 1U);
}

// With no token the call fails as identity missing, and with a release pending it fails as release
// pending; the server sees no connection in either case.
TEST_F(TokenRotationTest, NothingIsSentWithoutAUsableToken) {
    ASSERT_TRUE(access.delete_identity_token(TokenSlot::Classroom));
    EXPECT_EQ(error_of(rotate()), k_code_identity_missing);
    bind();
    ASSERT_TRUE(prepare_classroom_release(access, "0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(error_of(rotate()), k_code_release_pending);
    EXPECT_EQ(server.connection_count(), 0U);
}

} // namespace
} // namespace orvane::classroom
