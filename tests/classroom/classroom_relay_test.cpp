/*
 * Tests classroom_api_request_impl, which relays a classroom API call to the fake HTTPS server
 * with the stored device token, using the ClassroomServiceTest fixture. Every test starts bound,
 * with the rotation route answering "not rotated"; a rotation check against that route runs before
 * ordinary requests go out. Method, path, endpoint and body are checked before any network use,
 * and the idempotency key after the rotation check. Replies from the me and sync endpoints feed
 * back into the stored binding, the emergency snapshot hook and the refresh hook. A release goes
 * through the pending-release record, so an unanswered release is resent with the same token and
 * key until a definite answer ends it.
 */
#include "classroom/classroom_relay.h"
#include "classroom/idempotency_key.h"
#include "classroom/relay_allow_list.h"
#include "classroom/token_rotation.h"
#include "classroom_service_fixture.h"

#include <chrono>

namespace orvane::classroom {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using testing_support::classroom_token;
using testing_support::ClassroomServiceTest;

// Used as the device (binding) id in me and release replies.
constexpr char k_x[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Used as the class id in replies and as the call id in a receipt path.
constexpr char k_y[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The default release key; k_other_key exists only to differ from it.
constexpr char k_key[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_other_key[] = "e0f1f6a4-3c0b-4f7e-9d36-4a1b2c3d4e5f";

class ClassroomRelayTest : public ClassroomServiceTest {
protected:
    // The rotation route answers "not rotated", so the token stays the one bind() stored unless a
    // test routes otherwise.
    void SetUp() override {
        bind();
        route("POST", k_rotate_path, json_reply(200, R"({"rotated":false})"));
    }
    // Builds a request record and runs it through the relay. An empty `key` leaves the idempotency
    // key empty.
    Result<ClassroomApiResponse> relay(std::string method, std::string path,
                                       std::optional<json::Value> body = std::nullopt,
                                       std::string key = {}) {
        records::ClassroomApiRequest request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.body = std::move(body);
        request.idempotency_key = std::move(key);
        return classroom_api_request_impl(context(), request);
    }
    // A release with a confirmation body; other tests show that an empty body is refused before
    // sending.
    Result<ClassroomApiResponse> release(std::string key = k_key) {
        return relay("POST", k_release_path,
                     json::Object{{"confirmation", "RELEASE"}, {"adminPassword", "secret"}},
                     std::move(key));
    }
    std::optional<std::string> stored_release() const {
        return backend.text(k_user_classroom_release_pending);
    }
};

// The method is upper-cased, the query string passes through, and a 409 comes back as a reply
// rather than an error.
TEST_F(ClassroomRelayTest, OrdinaryRequestIsSentWithTheTokenAndAnsweredAsIs) {
    route("PUT", "/classroom/calls/" + std::string(k_y) + "/receipt",
          json_reply(409, R"({"error":{"code":"LATE"}})"));
    // "receipt-1" is accepted as the key of an ordinary request, although it is not a UUID.
    const auto reply = relay("put", "/classroom/calls/" + std::string(k_y) + "/receipt?x=1",
                             json::Object{{"seen", true}}, "receipt-1");
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 409);
    // The recorded path leaves out the query, so the lookup uses the bare path.
    const auto sent = requests_to("/classroom/calls/" + std::string(k_y) + "/receipt").at(0);
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, api("/classroom/calls/" + std::string(k_y) + "/receipt?x=1"));
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + classroom_token());
    EXPECT_EQ(sent.header("idempotency-key"), "receipt-1");
    // The JSON body is sent in its compact form.
    EXPECT_EQ(sent.body, R"({"seen":true})");
    // One rotation check precedes the request.
    EXPECT_EQ(requests_to(k_rotate_path).size(), 1U);
}

// Only the last refusal reaches the network, and only for the rotation check. That leaves exactly
// one recorded request.
TEST_F(ClassroomRelayTest, RefusedRequestsUseNoNetwork) {
    EXPECT_EQ(error_of(relay("HEAD", "/classroom/me")), k_code_method_invalid);
    // An encoded slash at the end of the path is refused.
    EXPECT_EQ(error_of(relay("GET", "/classroom/me%2f")), k_code_path_invalid);
    // POST is refused on an endpoint that takes only GET.
    EXPECT_EQ(error_of(relay("POST", "/classroom/me")), k_code_endpoint_invalid);
    // A release with an empty body is refused.
    EXPECT_EQ(error_of(relay("POST", k_release_path, json::Object{}, k_key)), k_code_body_invalid);
    EXPECT_EQ(error_of(relay("GET", "/classroom/me", std::nullopt, "bad key")),
              k_code_idempotency_key_invalid); // after the rotation, before the request
    EXPECT_EQ(server.requests().size(), 1U);
}

// A 200 me reply whose device id and class id are both strings rewrites the stored binding: device
// id to binding_id, class id to class_id.
TEST_F(ClassroomRelayTest, MeReplyRefreshesTheStoredBinding) {
    route("GET", k_me_path,
          json_reply(200, R"({"device":{"id":")" + std::string(k_x) + R"("},"class":{"id":")" +
                              k_y + R"("}})"));
    ASSERT_TRUE(relay("GET", k_me_path));
    const auto identity = load_classroom_identity(access);
    ASSERT_TRUE(identity) << identity.error().text;
    EXPECT_EQ(identity->class_id, k_y);
    EXPECT_EQ(identity->binding_id, k_x);

    route("GET", k_me_path, json_reply(200, R"({"device":{"id":")" + std::string(k_x) + R"("}})"));
    // The device id is present but the class id is missing, so the reply is refused as invalid.
    EXPECT_EQ(error_of(relay("GET", k_me_path)), k_code_response_invalid);
    route("GET", k_me_path,
          json_reply(200, R"({"device":{"id":7},"class":{"id":")" + std::string(k_y) + "\"}}"));
    // A numeric device id is refused as invalid.
    EXPECT_EQ(error_of(relay("GET", k_me_path)), k_code_response_invalid);
    // Without "/device/id", or with a query, the reply passes untouched.
    route("GET", k_me_path, json_reply(200, R"({"class":{"id":"x"}})"));
    EXPECT_TRUE(relay("GET", k_me_path));
    route("GET", k_me_path, json_reply(200, R"({"device":{"id":"x"}})"));
    // With a query string the me reply is not used for the binding.
    EXPECT_TRUE(relay("GET", "/classroom/me?x=1"));
    // The untouched replies left the binding that the first reply stored.
    EXPECT_EQ(load_classroom_identity(access)->binding_id, k_x);
}

// A 401 on POST presence changes nothing. A 403 on GET sync only asks for a refresh. A 401 on GET
// me, even with a query, also deletes the token.
TEST_F(ClassroomRelayTest, RefusalHookOnlyForGetOfMeAndSync) {
    route("POST", "/classroom/presence", json_reply(401, "{}"));
    EXPECT_EQ(relay("POST", "/classroom/presence")->status, 401);
    EXPECT_EQ(stored_token(), classroom_token());
    EXPECT_EQ(refreshes_required, 0);

    route("GET", k_sync_path, json_reply(403, "{}"));
    EXPECT_EQ(relay("GET", "/classroom/sync?cursor=1")->status, 403);
    EXPECT_EQ(stored_token(), classroom_token());
    EXPECT_EQ(refreshes_required, 1);

    route("GET", k_me_path, json_reply(401, "{}"));
    EXPECT_EQ(relay("GET", "/classroom/me?x=1")->status, 401);
    EXPECT_FALSE(stored_token());
    EXPECT_EQ(refreshes_required, 2);
    // The token was deleted, so the next request finds no identity.
    EXPECT_EQ(error_of(relay("GET", k_me_path)), k_code_identity_missing);
}

// A 200 sync reply goes to apply_snapshot with the current generation; if the hook fails, the
// reply is still returned and a refresh is requested.
TEST_F(ClassroomRelayTest, SyncFeedsTheCatalogAndAFailureOnlyMarksIt) {
    route("GET", k_sync_path, json_reply(200, R"({"cursor":"5"})"));
    ASSERT_TRUE(relay("GET", k_sync_path));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(applied_generation, generation());
    EXPECT_EQ(refreshes_required, 0);
    snapshot_fails = true;
    // The hook counts before failing, so `snapshots` becomes 2 here.
    EXPECT_EQ(relay("GET", k_sync_path)->status, 200);
    EXPECT_EQ(refreshes_required, 1);
    route("GET", "/classroom/sync/head", json_reply(200, "{}"));
    ASSERT_TRUE(relay("GET", "/classroom/sync/head"));
    // Still 2: the head path is not the sync path and does not reach the hook.
    EXPECT_EQ(snapshots, 2);
}

// The handler binds a new token while the request is in flight, which raises the generation. The
// reply is then dropped as belonging to an identity that changed.
TEST_F(ClassroomRelayTest, ReplyOfAnIdentityThatChangedInFlightIsDiscarded) {
    route("GET", "/classroom/roster", [&](const fakes::RecordedRequest&) {
        bind(classroom_token('f'));
        return json_reply(200, "{}");
    });
    EXPECT_EQ(error_of(relay("GET", "/classroom/roster")), k_code_identity_changed);
}

// A 200 reply with status "released" plus classId and bindingId removes both the token and the
// pending record.
TEST_F(ClassroomRelayTest, ConfirmedReleaseClearsTheIdentity) {
    route("POST", k_release_path,
          json_reply(200, R"({"status":"released","classId":")" + std::string(k_y) +
                              R"(","bindingId":")" + k_x + "\"}"));
    const auto reply = release();
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(stored_token());
    EXPECT_FALSE(stored_release());
    const auto sent = requests_to(k_release_path).at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + classroom_token());
    // The key given by the caller is the one sent.
    EXPECT_EQ(sent.header("idempotency-key"), k_key);
    // The next request after the release checks a new identity afresh.
    EXPECT_FALSE(auth->last_rotation);
}

// Unanswered, 500 and reused-record 404 replies keep the record pending. Only the 403 refusal ends
// it as not released and unfreezes the identity.
TEST_F(ClassroomRelayTest, UnansweredReleaseIsResentWithTheSameTokenAndKeyOnly) {
    // A 100-space body with cut_after set, so the release gets no usable answer.
    FakeReply cut = json_reply(200, std::string(100, ' '));
    cut.cut_after = 1;
    route("POST", k_release_path, cut);
    EXPECT_EQ(error_of(release()), k_code_response_error);
    EXPECT_TRUE(stored_release());
    // The pending record binds the key, so another key is refused.
    EXPECT_EQ(error_of(release(k_other_key)), k_code_release_key_mismatch);
    // Frozen meanwhile.
    EXPECT_EQ(error_of(relay("GET", "/classroom/roster")), k_code_release_pending);

    // Resends must add no rotation checks, so the count is taken here and compared below.
    const auto rotations = requests_to(k_rotate_path).size();
    route("POST", k_release_path, json_reply(500, "{}"));
    EXPECT_EQ(release()->status, 500);
    EXPECT_TRUE(stored_release());
    route("POST", k_release_path, json_reply(404, R"({"error":{"code":"NOT_FOUND"}})"));
    EXPECT_EQ(release()->status, 404); // reused record: not a refusal
    EXPECT_TRUE(stored_release());
    EXPECT_EQ(requests_to(k_rotate_path).size(), rotations);
    // Every resend carried the same token and key.
    for (const auto& sent : requests_to(k_release_path)) {
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + classroom_token());
        EXPECT_EQ(sent.header("idempotency-key"), k_key);
    }

    route("POST", k_release_path,
          json_reply(403, R"({"error":{"code":"ADMIN_PASSWORD_INCORRECT"}})"));
    // The 403 refusal ends the release: the record goes and the token stays.
    EXPECT_EQ(release()->status, 403);
    EXPECT_FALSE(stored_release());
    EXPECT_EQ(stored_token(), classroom_token());
    // The identity is usable again.
    EXPECT_EQ(error_of(relay("GET", "/classroom/roster")), "ok");
}

// On a first attempt, a 404 ends the release as not released. A 200 without ids is invalid and
// leaves the record pending.
TEST_F(ClassroomRelayTest, ReleaseOutcomesOnAFirstAttempt) {
    route("POST", k_release_path, json_reply(404, R"({"error":{"code":"NOT_FOUND"}})"));
    EXPECT_EQ(release()->status, 404);
    EXPECT_FALSE(stored_release());
    EXPECT_EQ(stored_token(), classroom_token());

    route("POST", k_release_path, json_reply(200, R"({"status":"released"})"));
    // The reply lacks classId and bindingId, so it is refused and the record stays.
    EXPECT_EQ(error_of(release()), k_code_response_invalid);
    EXPECT_TRUE(stored_release());
    EXPECT_EQ(stored_token(), classroom_token());

    // Keys the sender could never send are refused before a record exists.
    ASSERT_TRUE(access.lock().value().clear_pending_classroom_release());
    // A braced key is refused before a record is written.
    EXPECT_EQ(error_of(release("{" + std::string(k_key) + "}")), k_code_idempotency_key_invalid);
    EXPECT_FALSE(stored_release());
}

// refresh_emergency_access asks me and then sync. The sync status maps 503 to a network error and
// 403 to access denied. A 404 from me asks for a refresh and skips sync.
TEST_F(ClassroomRelayTest, EmergencyAccessCheckAsksMeThenSync) {
    route("GET", k_me_path, json_reply(200, "{}"));
    route("GET", k_sync_path, json_reply(200, "{}"));
    EXPECT_EQ(error_of(refresh_emergency_access(context())), "ok");
    route("GET", k_sync_path, json_reply(503, "{}"));
    EXPECT_EQ(error_of(refresh_emergency_access(context())), k_code_network_error);
    route("GET", k_sync_path, json_reply(403, "{}"));
    EXPECT_EQ(error_of(refresh_emergency_access(context())), k_code_emergency_access_denied);
    const auto syncs = requests_to(k_sync_path).size();
    route("GET", k_me_path, json_reply(404, "{}"));
    EXPECT_EQ(error_of(refresh_emergency_access(context())), k_code_emergency_refresh_required);
    // No sync was sent after the me failure.
    EXPECT_EQ(requests_to(k_sync_path).size(), syncs);
}

// The caller gives up after 20ms while the rotation reply is held back for 400ms. The task left
// running still stores the issued token and carries on to one sync.
TEST_F(ClassroomRelayTest, RotationTheCallerStoppedWaitingForIsStillStored) {
    const std::string issued = classroom_token('n');
    FakeReply slow = json_reply(200, R"({"rotated":true,"token":")" + issued + "\"}");
    slow.head_delay = 400ms;
    route("POST", k_rotate_path, slow);
    route("GET", k_me_path, json_reply(200, "{}"));
    route("GET", k_sync_path, json_reply(200, "{}"));
    auto check = refresh_emergency_access_within(context(), 20ms);
    // The outcome is empty because the wait ran out first.
    EXPECT_FALSE(check.outcome);
    // Waits for the abandoned task, so the checks below see its whole effect.
    check.task.wait();
    EXPECT_EQ(stored_token(), issued);
    EXPECT_EQ(requests_to(k_sync_path).size(), 1U);
}

} // namespace
} // namespace orvane::classroom
