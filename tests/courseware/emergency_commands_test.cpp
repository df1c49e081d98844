/*
 * Tests the commands that list and open emergency courseware from the stored catalog. The fixture
 * grants three publications of one version and places only two files: b with its granted content
 * and c with different bytes. The listing therefore shows b alone. Opening checks the grant, the
 * file's digest, expiry and an online check before the shell opener runs. A derived fixture routes
 * that online check through the classroom relay to a local fake HTTPS service. The relay's hooks
 * write the same catalog.
 */
#include "classroom/classroom_relay.h"
#include "classroom/native_auth_state.h"
#include "classroom/relay_context.h"
#include "classroom/token_rotation.h"
#include "courseware/cache_recovery.h"
#include "courseware/emergency_commands.h"
#include "emergency_fixture.h"
#include "fakes/fake_https_server.h"
#include "support/hash.h"
#include "testing/test_shell.h"

#include <gtest/gtest.h>
#include <vector>

namespace orvane::courseware {
namespace {

using orvane::testing::write_file;
using testing::element;
using testing::k_now;
using testing::snapshot;

const std::string k_pub_a = "11111111-1111-4111-8111-111111111111";
const std::string k_pub_b = "22222222-2222-4222-8222-222222222222";
const std::string k_pub_c = "33333333-3333-4333-8333-333333333333";
const std::string k_ver = "44444444-4444-4444-8444-444444444444";

class EmergencyCommands : public ::testing::Test, public testing::EmergencyFixture {
protected:
    EmergencyCommands()
        : shell({}, data()), commands{context, (data() / "courseware").string(), shell, {}} {
        // Each grant carries the digest and byte size of the content content() gives for its
        // publication, and a non-ASCII display name.
        std::string elements;
        for (const auto& pub : {k_pub_a, k_pub_b, k_pub_c}) {
            elements += (elements.empty() ? "" : ",") +
                        element(pub, k_ver, sha256_hex(as_bytes(content(pub))),
                                std::to_string(content(pub).size()), "第一课.pptx");
        }
        EXPECT_EQ(apply(snapshot(elements)), "ok");
        place(k_pub_b, content(k_pub_b));
        // Publication a has no file and c's bytes do not match its digest, so only b counts as
        // intact.
        place(k_pub_c, "other content of the same!!"); // wrong digest
    }

    static std::string content(const std::string& pub) { return "lesson of " + pub; }

    // Files live at courseware/<publication>/<version>.pptx under the fixture's data directory.
    std::filesystem::path file_of(const std::string& pub) const {
        return data() / "courseware" / pub / (k_ver + ".pptx");
    }
    void place(const std::string& pub, const std::string& text) {
        std::filesystem::create_directories(file_of(pub).parent_path());
        write_file(file_of(pub), text);
    }

    // Maps the open result to "ok" or its error code so cases compare plain strings.
    std::string open_code(const std::string& pub) {
        auto opened = open_emergency_courseware(commands, *Uuid::parse(pub), *Uuid::parse(k_ver));
        return opened ? "ok" : opened.error().text;
    }

    orvane::testing::TestShell shell;
    EmergencyCommandContext commands;
};

TEST_F(EmergencyCommands, ListsOnlyGrantsWhoseFilesAreIntact) {
    auto view = read_emergency_courseware(commands);
    ASSERT_TRUE(view) << view.error().text;
    // expiresAt is checkedAt plus 604,800 s (seven days). Only b appears, under its granted name
    // and size.
    EXPECT_EQ(serialize_emergency_catalog_view(*view),
              "{\"checkedAt\":" + std::to_string(k_now) + ",\"expiresAt\":" +
                  std::to_string(k_now + 604'800) + ",\"files\":[{\"publicationId\":\"" + k_pub_b +
                  "\",\"versionId\":\"" + k_ver + "\",\"name\":\"第一课.pptx\",\"sizeBytes\":" +
                  std::to_string(content(k_pub_b).size()) + "}]}");

    // A higher cursor with no grants replaces the catalog, so the listing becomes empty and
    // serializes "files":[].
    ASSERT_EQ(apply(snapshot("", R"("8")")), "ok");
    view = read_emergency_courseware(commands);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->files.empty());
    EXPECT_NE(serialize_emergency_catalog_view(*view).find("\"files\":[]"), std::string::npos);
}

TEST_F(EmergencyCommands, OpensAGrantedIntactFileOnly) {
    EXPECT_EQ(open_code(k_pub_b), "ok");
    EXPECT_EQ(shell.opened(), std::vector<std::string>{file_of(k_pub_b).string()});
    EXPECT_EQ(open_code(k_pub_c), k_code_file_unavailable);
    EXPECT_EQ(open_code("55555555-5555-4555-8555-555555555555"), k_code_file_not_authorized);
    EXPECT_EQ(shell.opened().size(), 1U);
    // The file is hashed again at open, so bytes changed after listing make it unavailable.
    place(k_pub_b, "changed after the listing!");
    EXPECT_EQ(open_code(k_pub_b), k_code_file_unavailable);
    shell.fail_opener("no application");
    // With the right bytes back, the open fails only because the shell's opener refuses.
    place(k_pub_b, content(k_pub_b));
    EXPECT_EQ(open_code(k_pub_b), k_code_open_failed);
}

// No answer within the limit, timeouts, network errors and bad responses all let the file open.
// Only the two refusal codes stop it and are returned as given. Every check is asked with
// k_online_check_limit.
TEST_F(EmergencyCommands, TheOnlineCheckStopsOnlyForRefusals) {
    const struct {
        const char* name;
        std::optional<Result<void>> outcome;
        std::string code;
    } cases[] = {
        {"success", Result<void>{}, "ok"},
        {"limit passed", std::nullopt, "ok"},
        {"timeout", fail("NATIVE_API_TIMEOUT"), "ok"},
        {"network", fail("NATIVE_API_NETWORK_ERROR"), "ok"},
        {"response", fail("NATIVE_API_RESPONSE_ERROR"), "ok"},
        {"access denied", fail("EMERGENCY_ACCESS_DENIED"), "EMERGENCY_ACCESS_DENIED"},
        {"refresh required", fail("EMERGENCY_REFRESH_REQUIRED"), "EMERGENCY_REFRESH_REQUIRED"},
    };
    for (const auto& test : cases) {
        std::chrono::milliseconds asked{};
        commands.online_check = [&](std::chrono::milliseconds limit) {
            asked = limit;
            return test.outcome;
        };
        EXPECT_EQ(open_code(k_pub_b), test.code) << test.name;
        EXPECT_EQ(asked, k_online_check_limit) << test.name;
    }
}

TEST_F(EmergencyCommands, ExpiryBetweenListAndOpenRefusesTheOpen) {
    auto view = read_emergency_courseware(commands);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->files.size(), 1U);
    // One second past seven days from checked_at, the open is refused as expired, although the
    // listing showed the file.
    clock.advance(std::chrono::seconds(604'801));
    EXPECT_EQ(open_code(k_pub_b), k_code_authorization_expired);
    EXPECT_TRUE(shell.opened().empty());
}

// The open with its online check going through the relay to a classroom service on 127.0.0.1,
// the relay's hooks writing the same catalog the commands read.
class EmergencyOpenOnline : public EmergencyCommands {
protected:
    EmergencyOpenOnline() {
        // A token rotation answering "not rotated" and an empty sync answer are routed, so the
        // relay can run its check against the fake service.
        route("POST", classroom::k_rotate_path, json(200, R"({"rotated":false})"));
        route("GET", classroom::k_sync_path, json(200, "{}"));
        commands.online_check = [this](std::chrono::milliseconds limit) {
            auto check = classroom::refresh_emergency_access_within(relay(), limit);
            // The check's task is kept so the destructor can wait for checks still running after
            // the open gave up.
            checks.push_back(std::move(check.task));
            return check.outcome;
        };
    }
    ~EmergencyOpenOnline() override {
        // The checks run on after the open stopped waiting; they use this fixture.
        for (auto& task : checks) {
            task.wait();
        }
    }

    static fakes::FakeReply json(int status, std::string body) {
        auto reply = fakes::FakeReply::text(status, std::move(body));
        reply.headers = {{"Content-Type", "application/json"}};
        return reply;
    }
    void route(const std::string& method, std::string_view path, fakes::FakeReply reply) {
        server.route(method, "/v1" + std::string(path), std::move(reply));
    }

    // The hooks apply snapshots and withdrawals to the same context the commands read, so a
    // refusal seen by the relay shows up in the catalog.
    classroom::RelayContext relay() {
        return classroom::RelayContext{
            .auth = auth,
            .credentials = &access,
            .emergency = classroom::EmergencyHooks{
                .apply_snapshot =
                    [this](const json::Value& body, std::uint64_t generation) {
                        return apply_emergency_snapshot(context, body, generation);
                    },
                .require_refresh = [this] { require_emergency_refresh(context); },
            },
            .clock = &clock,
        };
    }

    static platform::HttpClientSettings trusting() {
        auto settings = classroom::api_client_settings();
        // Adds the test certificate authority so the client accepts the fake server's certificate.
        settings.extra_ca_file = fakes::TestCa::shared().pem_file();
        return settings;
    }

    fakes::FakeHttpsServer server;
    std::shared_ptr<classroom::NativeAuthState> auth =
        classroom::build_api_client(server.origin() + "/v1", trusting()).value();
    std::vector<runtime::TaskHandle> checks;
};

TEST_F(EmergencyOpenOnline, ARefusedClassIsNotOpenedAndItsCatalogNeedsARefresh) {
    // The classroom service answers 403. The open returns access denied, nothing opens, and the
    // catalog then needs a refresh.
    route("GET", classroom::k_me_path, json(403, "{}"));
    EXPECT_EQ(open_code(k_pub_b), classroom::k_code_emergency_access_denied);
    EXPECT_TRUE(shell.opened().empty());
    const auto read = read_emergency_courseware(commands);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, k_code_refresh_required);
}

TEST_F(EmergencyOpenOnline, ASilentServiceIsWaitedForOnlyUpToTheLimit) {
    auto slow = json(200, "{}");
    // A 600 ms delay before the reply outlasts the 30 ms limit, so the open proceeds while the
    // check is still running.
    slow.head_delay = std::chrono::milliseconds(600);
    route("GET", classroom::k_me_path, slow);
    commands.limit = std::chrono::milliseconds(30);
    EXPECT_EQ(open_code(k_pub_b), "ok");
    EXPECT_EQ(shell.opened(), std::vector<std::string>{file_of(k_pub_b).string()});
    // The check was still waiting for the service when the file opened.
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_FALSE(checks[0].done());
}

} // namespace
} // namespace orvane::courseware
