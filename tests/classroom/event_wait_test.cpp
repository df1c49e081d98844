/*
 * Tests send_event_wait, the long-poll request for classroom events: the request id and cursor are
 * checked before anything is sent, the wait time is clamped, and the reply must match an exact
 * schema with a size bound enforced while it is read. The fixture builds a realtime state aimed at
 * the fake server, and reply() sets the answer for the next GET on the wait path. Status codes map
 * to fixed error codes, with a generated code for unlisted ones.
 */
#include "classroom/event_wait.h"
#include "classroom/realtime_state.h"
#include "classroom_service_fixture.h"

namespace orvane::classroom {
namespace {

using fakes::FakeReply;
using fakes::Framing;
using testing_support::classroom_token;
using testing_support::ClassroomServiceTest;
using testing_support::trusting;

class EventWaitTest : public ClassroomServiceTest {
protected:
    // Defaults give a valid request: cursor "7", a 50-second wait and a hyphenated id.
    Result<records::ClassroomEventWaitResult>
    wait(std::string cursor = "7", std::uint64_t seconds = 50,
         std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e") {
        return send_event_wait(realtime->client, realtime->api_base, classroom_token(),
                               EventWaitRequest{std::move(id), std::move(cursor), seconds});
    }
    void reply(FakeReply r) { route("GET", k_events_wait_path, std::move(r)); }

    std::shared_ptr<ClassroomRealtimeState> realtime =
        build_realtime_state(server.origin() + "/v1", trusting(realtime_client_settings())).value();
};

// The table shows the clamp: 0 becomes 5 and 60 becomes 55, so the sent wait lies in 5..55. The
// cursor "0042" is sent as given, leading zeros included.
TEST_F(EventWaitTest, RequestIsCheckedThenSentWithTheClampedWait) {
    reply(FakeReply::text(200, R"({"status":"idle","cursor":"7"})"));
    const std::pair<std::uint64_t, std::string> waits[] = {
        {0, "5"}, {5, "5"}, {55, "55"}, {60, "55"}};
    for (const auto& [seconds, sent] : waits) {
        ASSERT_TRUE(wait("0042", seconds));
        const auto request = requests_to(k_events_wait_path).back();
        EXPECT_EQ(request.target, api(k_events_wait_path) + "?cursor=0042&wait=" + sent);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + classroom_token());
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    // Counting requests before and after the refused cases proves they were rejected before any
    // request was sent.
    const auto count = server.requests().size();
    // An id of 81 characters, an empty one, one with an underscore or a non-ASCII one is refused,
    // as is a cursor that is over 20 digits, signed or empty.
    const std::pair<EventWaitRequest, std::string> refused[] = {
        {{std::string(81, 'a'), "1", 5}, k_code_wait_request_id_invalid},
        {{"", "1", 5}, k_code_wait_request_id_invalid},
        {{"a_b", "1", 5}, k_code_wait_request_id_invalid},
        {{"\xC3\xA9", "1", 5}, k_code_wait_request_id_invalid},
        {{"id", std::string(21, '1'), 5}, k_code_wait_cursor_invalid},
        {{"id", "+1", 5}, k_code_wait_cursor_invalid},
        {{"id", "", 5}, k_code_wait_cursor_invalid},
    };
    for (const auto& [request, code] : refused) {
        EXPECT_EQ(error_of(send_event_wait(realtime->client, realtime->api_base, classroom_token(),
                                           request)),
                  code);
    }
    EXPECT_EQ(server.requests().size(), count);
}

// The status must be exactly "idle" or "changed"; the cursor must be a digit string of at most 20
// characters given as a JSON string. Unknown keys pass but a null recovery does not; duplicate
// keys, trailing content and an empty 204 body fail. 401 and 429 have their own codes, and any
// other failing status becomes EVENT_WAIT_HTTP_ followed by the number.
TEST_F(EventWaitTest, RepliesAreReadByTheirRules) {
    struct Case {
        int status;
        std::string body;
        std::string expected; // "ok" or the code
    };
    const Case cases[] = {
        {200, R"({"status":"idle","cursor":"8"})", "ok"},
        {200, R"({"status":"changed","cursor":"0009","event":null,"x":[1]})", "ok"},
        {200, R"({"status":"Idle","cursor":"8"})", k_code_wait_invalid},
        {200, R"({"status":"idle ","cursor":"8"})", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":""})", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":"8a"})", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":")" + std::string(21, '1') + "\"}", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":8})", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":"8","recovery":null})", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":"8","cursor":"9"})", k_code_wait_invalid},
        {200, R"({"status":"idle","cursor":"8"} {})", k_code_wait_invalid},
        {204, "", k_code_wait_invalid},
        {401, "{}", k_code_wait_unauthorized},
        {429, "{}", k_code_wait_rate_limited},
        {403, "{}", "EVENT_WAIT_HTTP_403"},
        {503, "{}", "EVENT_WAIT_HTTP_503"},
    };
    for (const auto& c : cases) {
        reply(FakeReply::text(c.status, c.body));
        EXPECT_EQ(error_of(wait()), c.expected) << c.status << " " << c.body;
    }
    // A full changed reply: the cursor keeps its leading zeros and the event object is passed
    // through as parsed.
    reply(FakeReply::text(
        200, R"({"status":"changed","cursor":"0009","recovery":true,"event":{"type":"x"}})"));
    const auto changed = wait();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->cursor, "0009");
    EXPECT_TRUE(changed->recovery);
    EXPECT_EQ(*changed->event, json::Value(json::Object{{"type", "x"}}));
}

TEST_F(EventWaitTest, ReplyIsBoundedWhileItIsRead) {
    const std::string head = R"({"status":"idle","cursor":"8","pad":")";
    // The head plus padding plus the two closing characters add up to exactly the limit, and the
    // assertion below confirms it.
    const std::string exact =
        head + std::string(records::k_event_wait_reply_limit - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), records::k_event_wait_reply_limit);
    // Each framing must accept a body of exactly the limit and refuse one byte more; 4096-byte
    // pieces deliver the oversized body in parts, so the limit is checked while the reply is read.
    for (const Framing framing :
         {Framing::content_length, Framing::chunked, Framing::close_delimited}) {
        FakeReply fits = FakeReply::text(200, exact);
        fits.framing = framing;
        reply(fits);
        EXPECT_EQ(error_of(wait()), "ok");
        FakeReply over = FakeReply::text(200, exact + " ");
        over.framing = framing;
        over.piece_size = 4096;
        reply(over);
        EXPECT_EQ(error_of(wait()), k_code_wait_too_large);
    }
    // A reply cut after 100 bytes is a transport error, not a size or schema error.
    FakeReply cut = FakeReply::text(200, exact);
    cut.cut_after = 100;
    reply(cut);
    EXPECT_EQ(error_of(wait()), k_code_wait_response_error);
}

} // namespace
} // namespace orvane::classroom
