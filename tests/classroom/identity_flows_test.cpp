/*
 * Tests the identity flows: establish_device_identity for teacher and classroom sign-in, then
 * teacher refresh and logout. A flow name selects an endpoint and kind; teacher bodies go out
 * unchanged, while classroom bodies get this computer's classroom id. On success the long-lived
 * token is saved to the credential backend and removed from the reply handed back. Malformed
 * replies store nothing, non-success replies pass through with tokens stripped, and a token
 * written by another writer during the exchange wins. Refresh keeps one idempotency key, saved
 * with the session, across retries and restarts until a new token is saved.
 */
#include "classroom/identity_flows.h"
#include "classroom/identity_status.h"
#include "classroom/teacher_session.h"
#include "classroom_service_fixture.h"
#include "testing/temp_dir.h"

#include "json/reader.h"
#include <atomic>

namespace orvane::classroom {
namespace {

using fakes::FakeReply;
using testing::CredentialOp;
using testing_support::classroom_token;
using testing_support::ClassroomServiceTest;
using testing_support::trusting;

constexpr char k_account[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_session[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_teacher[] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
// Upper case here and braces in the binding id check that ids are stored exactly as the server
// sent them.
constexpr char k_class[] = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";
constexpr char k_binding[] = "{886313e1-3b8a-5372-9b90-0c9aee199e5d}";

// Slot prefix padded with fill to 40 characters; different fills give distinct valid refresh
// tokens.
std::string refresh_token(char fill = 'r') {
    std::string text(token_prefix(TokenSlot::TeacherRefresh));
    text.resize(40, fill);
    return text;
}

// Access tokens in these replies carry the legacy slot prefix, not the refresh prefix.
std::string access_token() {
    return std::string(token_prefix(TokenSlot::TeacherLegacy)) + "access";
}

// with_account false leaves out accountId, which sign-in needs.
std::string teacher_reply(const std::string& refresh = refresh_token(),
                          const std::string& access = access_token(), bool with_account = true) {
    return R"({"teacher":{"id":")" + std::string(k_teacher) + R"(","name":"王老师"},)" +
           R"("session":{"id":")" + k_session + R"(",)" +
           (with_account ? R"("accountId":")" + std::string(k_account) + R"(",)" : "") +
           R"("accessToken":")" + access + R"(","refreshToken":")" + refresh + R"("}})";
}

std::string classroom_reply(const std::string& token = classroom_token('c')) {
    return R"({"token":")" + token + R"(","class":{"id":")" + k_class +
           R"(","name":"一班"},"device":{"id":")" + k_binding + R"("}})";
}

class IdentityFlowsTest : public ClassroomServiceTest {
protected:
    // Wraps flow, body and idempotency key in a request and runs it against the fixture's service
    // context and identity files.
    Result<ClassroomApiResponse> establish(std::string flow, json::Value body,
                                           std::string key = {}) {
        records::IdentityRequest request{std::move(flow), std::move(body), std::move(key)};
        return establish_device_identity(context(), files, request);
    }
    json::Value parsed(const std::string& text) {
        return json::parse_json_value_from_text(text).value();
    }
    std::optional<std::string> stored(std::string_view user) const { return backend.text(user); }

    // The temp folder itself is the data folder, and no machine guid is reported.
    testing::TempDir temp;
    PoisonableMutex device_lock;
    DeviceIdentityFiles files{
        DeviceIdentitySources{
            .app_data_folder = [this]() -> Result<std::filesystem::path> { return temp.path(); },
            .machine_guid = [] { return std::optional<std::string>(); },
        },
        device_lock};
};

// Flow names are matched exactly, case and blanks included; a bad name opens no connection and
// leaves the fixture's generation counter at 0.
TEST_F(IdentityFlowsTest, FlowNamesMatchExactlyBeforeAnythingHappens) {
    for (const char* flow : {"Teacher-login", "teacher_login", "teacher-login ", "classroom",
                             "CLASSROOM-CREATE", ""}) {
        EXPECT_EQ(error_of(establish(flow, json::Object{})), k_code_flow_invalid) << flow;
    }
    EXPECT_EQ(server.connection_count(), 0U);
    EXPECT_EQ(generation(), 0U);
    EXPECT_EQ(identity_flow_endpoint("classroom-recover")->path, "/classrooms/recover");
    EXPECT_EQ(identity_flow_endpoint("teacher-recovery")->kind, IdentityKind::Teacher);
}

// A legacy device token is stored first so the test can show that sign-in removes it.
TEST_F(IdentityFlowsTest, TeacherSignInStoresTheSessionAndHandsBackTheRest) {
    backend.put_text(k_user_teacher_device_token,
                     std::string(token_prefix(TokenSlot::TeacherLegacy)) + std::string(30, 'l'));
    route("POST", "/auth/password/login", json_reply(200, teacher_reply()));
    const json::Value body = json::Array{"anything", 1}; // teacher bodies pass unchanged
    const auto reply = establish("teacher-login", body, "login-key-1");
    ASSERT_TRUE(reply) << reply.error().text;

    // Sign-in carries no Authorization header, forwards the caller's idempotency key and sends the
    // body as given.
    const auto sent = requests_to("/auth/password/login").at(0);
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    EXPECT_EQ(sent.header("idempotency-key"), "login-key-1");
    EXPECT_EQ(sent.body, R"(["anything",1])");

    // The refresh token must be absent from the serialized reply, while the access token, account
    // id and teacher name remain.
    const std::string answered = serialize_classroom_api_response(*reply);
    EXPECT_EQ(answered.find(refresh_token()), std::string::npos);
    const json::Value* session = reply->body.find("session");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->find("refreshToken"), nullptr);
    EXPECT_EQ(*session->find("accessToken"), json::Value(access_token()));
    EXPECT_EQ(*session->find("accountId"), json::Value(k_account));
    EXPECT_EQ(*reply->body.find("teacher")->find("name"), json::Value("王老师"));

    EXPECT_EQ(stored(k_user_teacher_refresh_token), refresh_token());
    EXPECT_FALSE(stored(k_user_teacher_device_token));
    // The saved binding, checked against the saved refresh token, names the owner by account,
    // session and teacher.
    const auto binding = access.lock().value().read_teacher_session_binding().value();
    ASSERT_TRUE(binding);
    EXPECT_EQ(check_teacher_session_record(refresh_token(), *binding),
              (TeacherCacheOwner{k_account, k_session, k_teacher}));
}

// A scripted fault on removing the legacy token still lets register succeed and save the refresh
// token.
TEST_F(IdentityFlowsTest, LegacyTokenThatCannotBeRemovedDoesNotFailTheSignIn) {
    backend.put_text(k_user_teacher_device_token,
                     std::string(token_prefix(TokenSlot::TeacherLegacy)) + std::string(30, 'l'));
    backend.script_fault(CredentialOp::Remove, k_user_teacher_device_token);
    route("POST", "/auth/register", json_reply(201, teacher_reply()));
    ASSERT_TRUE(establish("teacher-register", json::Object{}));
    EXPECT_EQ(stored(k_user_teacher_refresh_token), refresh_token());
}

// The caller's forged deviceId is replaced by this computer's classroom id; the classroom token is
// stored and left out of the reply.
TEST_F(IdentityFlowsTest, ClassroomFlowSendsThisComputersIdAndStoresTheIdentity) {
    route("POST", "/classrooms", json_reply(201, classroom_reply()));
    const auto reply = establish(
        "classroom-create", json::Object{{"className", "一班"}, {"deviceId", "forged"}}, "k-1");
    ASSERT_TRUE(reply) << reply.error().text;
    const auto device_id = files.load_classroom_device_id(false).value();
    const auto sent = parsed(requests_to("/classrooms").at(0).body);
    EXPECT_EQ(*sent.find("deviceId"), json::Value(device_id));
    EXPECT_EQ(*sent.find("className"), json::Value("一班"));

    EXPECT_EQ(reply->body.find("token"), nullptr);
    EXPECT_EQ(*reply->body.find("class")->find("name"), json::Value("一班"));
    EXPECT_EQ(stored_token(), classroom_token('c'));
    const auto identity = load_classroom_identity(access);
    ASSERT_TRUE(identity) << identity.error().text;
    EXPECT_EQ(identity->class_id, k_class); // kept as sent
    EXPECT_EQ(identity->binding_id, k_binding);

    // A classroom flow refuses a non-object body before sending anything.
    EXPECT_EQ(error_of(establish("classroom-recover", json::Array{})), k_code_body_invalid);
    EXPECT_TRUE(requests_to("/classrooms/recover").empty());
}

// Every reply is sent with status 200, and each must fail without storing anything. The cases
// cover an access token starting with the refresh prefix, a missing account id (its own text), an
// empty or too short refresh token, missing or wrong-typed fields, an empty body, a classroom
// reply lacking a device or with an invalid class id, and a classroom token that carries the
// refresh prefix.
TEST_F(IdentityFlowsTest, RepliesThatBreakTheRulesStoreNothing) {
    const std::string prefix_of_refresh = refresh_token().substr(0, 4) + "access";
    struct Case {
        std::string flow;
        std::string path;
        std::string reply;
        std::string expected;
    };
    const Case cases[] = {
        {"teacher-login", "/auth/password/login", teacher_reply(refresh_token(), prefix_of_refresh),
         k_code_response_invalid},
        {"teacher-login", "/auth/password/login",
         teacher_reply(refresh_token(), access_token(), false), k_text_server_lacks_account},
        {"teacher-login", "/auth/password/login", teacher_reply(""), k_code_response_invalid},
        {"teacher-login", "/auth/password/login", teacher_reply("short"),
         k_text_served_token_invalid},
        {"teacher-login", "/auth/password/login", R"({"session":{}})", k_code_response_invalid},
        {"teacher-login", "/auth/password/login", "[]", k_code_response_invalid},
        {"teacher-login", "/auth/password/login", "", k_code_response_invalid},
        {"classroom-create", "/classrooms",
         R"({"token":")" + classroom_token() + R"(","class":{"id":")" + k_class + "\"}}",
         k_code_response_invalid},
        {"classroom-create", "/classrooms",
         R"({"token":")" + classroom_token() + R"(","class":{"id":"x"},"device":{"id":")" +
             k_binding + "\"}}",
         k_code_response_invalid},
        {"classroom-create", "/classrooms", classroom_reply(refresh_token()),
         k_text_served_token_invalid},
        {"classroom-recover", "/classrooms/recover", R"({"class":{},"device":{}})",
         k_code_response_invalid},
    };
    for (const auto& c : cases) {
        route("POST", c.path, json_reply(200, c.reply));
        EXPECT_EQ(error_of(establish(c.flow, json::Object{})), c.expected) << c.reply;
    }
    EXPECT_FALSE(stored(k_user_teacher_refresh_token));
    EXPECT_FALSE(stored(k_user_teacher_session_binding));
    EXPECT_FALSE(stored_token());
}

// Non-success statuses come back as answers, not errors, keeping status, request id and
// retry-after; the error object and the access token pass through, but the classroom and refresh
// tokens are removed and nothing is stored.
TEST_F(IdentityFlowsTest, RepliesOutsideSuccessPassButNeverWithATokenInThem) {
    for (const int status : {401, 409, 500}) {
        FakeReply reply =
            json_reply(status, R"({"error":{"code":"X"},"token":")" + classroom_token() +
                                   R"(","session":{"refreshToken":")" + refresh_token() +
                                   R"(","accessToken":"a"}})");
        reply.headers.push_back({"x-request-id", "rq-7"});
        reply.headers.push_back({"Retry-After", "30"});
        route("POST", "/classrooms/recover", reply);
        route("POST", "/auth/recovery", reply);
        for (const char* flow : {"classroom-recover", "teacher-recovery"}) {
            const auto answer = establish(flow, json::Object{});
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_EQ(answer->status, status);
            EXPECT_EQ(answer->request_id, "rq-7");
            EXPECT_EQ(answer->retry_after, "30");
            EXPECT_EQ(serialize_classroom_api_response(*answer).find("_"), std::string::npos)
                << serialize_classroom_api_response(*answer); // no token marker left
            EXPECT_EQ(*answer->body.find("error"), json::Value(json::Object{{"code", "X"}}));
            EXPECT_EQ(*answer->body.find("session")->find("accessToken"), json::Value("a"));
        }
    }
    EXPECT_FALSE(stored_token());
    EXPECT_FALSE(stored(k_user_teacher_refresh_token));
}

// The exchange itself succeeds, but a failing write reports the store's error and no reply is
// handed back, for both a classroom and a teacher flow.
TEST_F(IdentityFlowsTest, FailedStoreAfterASuccessReportsTheStoreAndLosesTheReply) {
    backend.script_fault(CredentialOp::Write, k_user_classroom_device_token, 1);
    route("POST", "/classrooms", json_reply(201, classroom_reply()));
    EXPECT_EQ(error_of(establish("classroom-create", json::Object{})), k_text_token_write);
    EXPECT_FALSE(stored_token());

    backend.script_fault(CredentialOp::Write, k_user_teacher_refresh_token, 1);
    route("POST", "/auth/password/login", json_reply(200, teacher_reply()));
    EXPECT_EQ(error_of(establish("teacher-login", json::Object{})), k_text_session_save);
    EXPECT_FALSE(stored(k_user_teacher_refresh_token));
}

// The route handler binds another token while the exchange is in flight; the flow reports the
// identity changed and keeps the other token.
TEST_F(IdentityFlowsTest, IdentityStoredByAnotherWriterDuringTheExchangeWins) {
    route("POST", "/classrooms", [&](const fakes::RecordedRequest&) {
        bind(classroom_token('o'));
        return json_reply(201, classroom_reply());
    });
    EXPECT_EQ(error_of(establish("classroom-create", json::Object{})), k_code_identity_changed);
    EXPECT_EQ(stored_token(), classroom_token('o'));
}

// SetUp signs in, so every test starts with a stored refresh token and session binding.
class TeacherRefreshTest : public IdentityFlowsTest {
protected:
    void SetUp() override {
        route("POST", "/auth/password/login", json_reply(200, teacher_reply()));
        ASSERT_TRUE(establish("teacher-login", json::Object{}));
    }
    // Idempotency key of the latest refresh request, or empty if it had none.
    std::string last_key() const {
        return requests_to(k_refresh_path).back().header("idempotency-key").value_or("");
    }
};

// A cut reply and then a 500 both keep the first key. A new API client, as after a restart, still
// sends it, so the key is read from storage. Only after a successful refresh saves a new token
// does the next attempt use a new key.
TEST_F(TeacherRefreshTest, RetriedRefreshKeepsItsKeyUntilOneIsSaved) {
    FakeReply cut = json_reply(200, std::string(200, ' '));
    cut.cut_after = 1;
    route("POST", k_refresh_path, cut);
    EXPECT_EQ(error_of(refresh_teacher_access(context())), k_code_response_error);
    const std::string first_key = last_key();
    EXPECT_EQ(parsed(requests_to(k_refresh_path).back().body),
              json::Value(json::Object{{"refreshToken", refresh_token()}}));

    route("POST", k_refresh_path, json_reply(500, "{}"));
    EXPECT_EQ(refresh_teacher_access(context())->status, 500);
    EXPECT_EQ(last_key(), first_key);

    // A restart keeps the record: a fresh request road sends the same key.
    auth = build_api_client(server.origin() + "/v1", trusting(api_client_settings())).value();
    route("POST", k_refresh_path, json_reply(200, teacher_reply(refresh_token('n'))));
    const auto refreshed = refresh_teacher_access(context());
    ASSERT_TRUE(refreshed) << refreshed.error().text;
    EXPECT_EQ(last_key(), first_key);
    EXPECT_EQ(refreshed->body.find("session")->find("refreshToken"), nullptr);
    EXPECT_EQ(stored(k_user_teacher_refresh_token), refresh_token('n'));

    route("POST", k_refresh_path, json_reply(500, "{}"));
    // A 500 comes back as a result rather than an error, so this only needs the call to finish.
    ASSERT_TRUE(refresh_teacher_access(context()));
    EXPECT_NE(last_key(), first_key);
}

// A 401 removes the refresh token, binding and attempt record, keeps the token out of the reply,
// and makes the next refresh report the identity as missing.
TEST_F(TeacherRefreshTest, RefusedRefreshDiscardsTheSession) {
    route("POST", k_refresh_path,
          json_reply(401, R"({"error":{"code":"EXPIRED"},"session":{"refreshToken":")" +
                              refresh_token('x') + "\"}}"));
    const auto reply = refresh_teacher_access(context());
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(serialize_classroom_api_response(*reply).find(refresh_token('x')), std::string::npos);
    EXPECT_FALSE(stored(k_user_teacher_refresh_token));
    EXPECT_FALSE(stored(k_user_teacher_session_binding));
    EXPECT_FALSE(stored(k_user_teacher_refresh_attempt));
    EXPECT_EQ(error_of(refresh_teacher_access(context())), k_code_identity_missing);
}

// The logout runs inside the refresh handler; the refresh then finds the identity changed and
// saves nothing, so the refreshed token is not stored.
TEST_F(TeacherRefreshTest, LogoutDuringARefreshLeavesNothingStored) {
    std::optional<Result<ClassroomApiResponse>> logged_out;
    route("POST", k_refresh_path, [&](const fakes::RecordedRequest&) {
        logged_out = logout_teacher_identity(context());
        return json_reply(200, teacher_reply(refresh_token('n')));
    });
    route("POST", k_logout_path, json_reply(200, "{}"));
    EXPECT_EQ(error_of(refresh_teacher_access(context())), k_code_identity_changed);
    ASSERT_TRUE(logged_out && *logged_out);
    EXPECT_FALSE(stored(k_user_teacher_refresh_token));
    EXPECT_FALSE(stored(k_user_teacher_session_binding));
}

// Local data is removed in every case; remoteRevoked is true for 200, 204 and 401, and false for
// 500 or an unreachable service.
TEST_F(TeacherRefreshTest, LogoutRemovesLocallyFirstAndReportsTheServiceOutcome) {
    struct Case {
        std::optional<int> status; // none: the service cannot be reached
        bool revoked;
    };
    const Case cases[] = {
        {200, true}, {204, true}, {401, true}, {500, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        route("POST", "/auth/password/login", json_reply(200, teacher_reply()));
        ASSERT_TRUE(establish("teacher-login", json::Object{}));
        auto service = context();
        if (c.status) {
            route("POST", k_logout_path, json_reply(*c.status, R"({"ignored":true})"));
        } else {
            // Port 1 on the loopback address stands for a service that cannot be reached.
            service.auth =
                build_api_client("https://127.0.0.1:1/v1", trusting(api_client_settings())).value();
        }
        const auto reply = logout_teacher_identity(service);
        ASSERT_TRUE(reply) << reply.error().text;
        EXPECT_EQ(serialize_classroom_api_response(*reply),
                  std::string(R"({"status":200,"body":{"remoteRevoked":)") +
                      (c.revoked ? "true" : "false") +
                      R"(,"status":"signed_out"},"requestId":"","retryAfter":""})");
        EXPECT_FALSE(stored(k_user_teacher_refresh_token));
        EXPECT_FALSE(stored(k_user_teacher_session_binding));
    }
    EXPECT_EQ(parsed(requests_to(k_logout_path).back().body),
              json::Value(json::Object{{"refreshToken", refresh_token()}}));
}

// With no refresh token nothing is sent and remoteRevoked is false. When local removal fails the
// local-failure code is returned and still nothing is sent, because local removal comes before the
// request.
TEST_F(TeacherRefreshTest, LogoutWithoutATokenSendsNothingAndRevokesNothing) {
    ASSERT_TRUE(access.delete_identity_token(TokenSlot::TeacherRefresh));
    const auto reply = logout_teacher_identity(context());
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->body.find("remoteRevoked"), json::Value(false));
    EXPECT_TRUE(requests_to(k_logout_path).empty());

    backend.put_text(k_user_teacher_refresh_token, refresh_token());
    backend.script_fault(CredentialOp::Remove, k_user_teacher_refresh_token, 1);
    EXPECT_EQ(error_of(logout_teacher_identity(context())), k_code_logout_local_failed);
    EXPECT_TRUE(requests_to(k_logout_path).empty());
}

} // namespace
} // namespace orvane::classroom
