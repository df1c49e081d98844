/*
 * Checks setup_app, which prepares the courseware folder and registers the classroom auth,
 * realtime, desktop and pet-asset states, plus the update settings, in a test shell. Other tests
 * cover which settings the shared clients get and in what order setup fails. The folder check
 * comes before any registration, and the pet manifest is handled after the desktop state. The
 * SetupClients fixture then sends requests through the two registered HTTP clients to fake HTTPS
 * servers. This shows how each client treats redirects, bearer tokens and plain HTTP.
 */
#include "app/setup.h"
#include "classroom/native_auth_state.h"
#include "classroom/realtime_state.h"
#include "fakes/fake_https_server.h"
#include "pet/desktop_state.h"
#include "pet/pet_asset_state.h"
#include "storage/protected_root.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"
#include "update/update_service.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using testing::TestShell;

// Only the update origin is set; every other setup setting keeps its default, including the
// built-in pet manifest.
SetupSettings settings_for(std::string origin) {
    SetupSettings settings;
    settings.update_origin = std::move(origin);
    return settings;
}

// True if any of the four states was registered. It is used to show that a refused setup left the
// shell untouched.
bool any_state(TestShell& shell) {
    return shell.state<classroom::NativeAuthState>() ||
           shell.state<classroom::ClassroomRealtimeState>() || shell.state<pet::DesktopState>() ||
           shell.state<pet::PetAssetState>();
}

TEST(SetupApp, CreatesTheCoursewareFolderAndRegistersTheFourStates) {
    testing::TempDir home;
    // The nested data folder does not exist beforehand, so setup has to create the parents of
    // courseware as well.
    const auto data_dir = home / "share" / "app.orvane.quorvel";
    TestShell shell({}, data_dir);
    const auto done = setup_app(shell, settings_for("https://updates.example:8443"));
    ASSERT_TRUE(done.has_value()) << done.error().text;

    EXPECT_TRUE(std::filesystem::is_directory(data_dir / "courseware"));
    // The pet cache path is recorded in the state but not created during setup.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "pet-assets"));

    const auto auth = shell.state<classroom::NativeAuthState>();
    ASSERT_NE(auth, nullptr);
    // The API client has a 15 s connect timeout, a 70 s request timeout and no redirect following.
    const auto& api = auth->api_client.settings();
    EXPECT_EQ(api.user_agent, "Orvane/desktop");
    EXPECT_EQ(api.connect_timeout, 15s);
    EXPECT_EQ(api.request_timeout, 70s);
    EXPECT_EQ(api.redirects, platform::RedirectPolicy::none);
    EXPECT_FALSE(auth->last_rotation.has_value());
    // A successful try_lock shows that each mutex starts free. Both are unlocked again so the
    // state is left as it was found.
    EXPECT_TRUE(auth->identity_lock.try_lock());
    EXPECT_TRUE(auth->rotation_lock.try_lock());
    auth->identity_lock.unlock();
    auth->rotation_lock.unlock();

    const auto realtime = shell.state<classroom::ClassroomRealtimeState>();
    ASSERT_NE(realtime, nullptr);
    const auto& live = realtime->client.settings();
    EXPECT_EQ(live.user_agent, "Orvane/desktop");
    EXPECT_EQ(live.connect_timeout, 15s);
    // The realtime client's request timeout is 5 s longer than the API client's (75 s against 70
    // s), and it follows redirects under the credential_safe policy.
    EXPECT_EQ(live.request_timeout, 75s);
    EXPECT_EQ(live.redirects, platform::RedirectPolicy::credential_safe);
    EXPECT_EQ(realtime->session, nullptr);

    const auto desktop = shell.state<pet::DesktopState>();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->sequence, 0u);
    EXPECT_FALSE(desktop->snapshot.has_value());
    EXPECT_FALSE(desktop->input.published);
    EXPECT_FALSE(desktop->dragging.load());

    const auto pets = shell.state<pet::PetAssetState>();
    ASSERT_NE(pets, nullptr);
    EXPECT_EQ(pets->cache_dir, data_dir / "pet-assets");
    // The pet base address is the update origin with the path /pets/v1/ appended, including the
    // trailing slash.
    EXPECT_EQ(pets->base_url, "https://updates.example:8443/pets/v1/");
    // With no manifest in the settings, the built-in one still yields at least one asset.
    EXPECT_FALSE(pets->assets.empty());
}

// Setup reuses an existing courseware folder and leaves its files as they were.
TEST(SetupApp, AnExistingCoursewareFolderIsKept) {
    testing::TempDir data;
    std::filesystem::create_directories(data / "courseware");
    testing::write_file(data / "courseware" / "index.json", "{}");
    TestShell shell({}, data.path());
    ASSERT_TRUE(setup_app(shell, settings_for("https://u.example")).has_value());
    EXPECT_EQ(testing::read_file(data / "courseware" / "index.json"), "{}");
}

// A courseware folder that is a symbolic link fails setup with the shared folder-link text, and no
// state is registered. The folder check therefore runs before any registration.
TEST(SetupApp, RefusesACoursewareFolderThatIsALinkAndRegistersNothing) {
    testing::TempDir data;
    testing::TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), data / "courseware");
    TestShell shell({}, data.path());
    const auto done = setup_app(shell, settings_for("https://u.example"));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text, storage::k_text_folder_link);
    EXPECT_FALSE(any_state(shell));
}

// An unknown extra key makes the manifest invalid. The desktop state is already registered when
// this fails and is not removed, while the pet-asset state never appears.
TEST(SetupApp, InvalidPetManifestFailsWithItsTextAfterTheOtherStates) {
    testing::TempDir data;
    TestShell shell({}, data.path());
    auto settings = settings_for("https://u.example");
    settings.pet_manifest = "{\"version\": 1, \"assets\": [], \"extra\": 1}";
    const auto done = setup_app(shell, settings);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text, "宠物素材清单无效。");
    EXPECT_EQ(shell.state<pet::PetAssetState>(), nullptr);
    EXPECT_NE(shell.state<pet::DesktopState>(), nullptr);
}

TEST(SetupApp, UpdateSettingsGiveThePetOriginAndReachTheCommands) {
    const auto built = setup_settings_for(update::configured_update_settings());
    ASSERT_TRUE(built.has_value()) << built.error().text;
    EXPECT_EQ(built->update_origin, "https://" + update::configured_update_host());
    // The configured host is non-empty, so the origin is longer than the scheme alone.
    EXPECT_GT(built->update_origin.size(), std::string_view("https://").size());

    update::UpdateSettings harness;
    harness.update_host = "127.0.0.1:8443";
    harness.program_version = "1.11.7";
    auto settings = setup_settings_for(harness);
    ASSERT_TRUE(settings.has_value()) << settings.error().text;
    EXPECT_EQ(settings->update_origin, "https://127.0.0.1:8443");
    testing::TempDir data;
    TestShell shell({}, data.path());
    ASSERT_TRUE(setup_app(shell, *settings).has_value());
    const auto registered = shell.state<update::UpdateSettings>();
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->update_host, "127.0.0.1:8443");
    EXPECT_EQ(registered->program_version, "1.11.7");

    EXPECT_FALSE(setup_settings_for(update::UpdateSettings{}).has_value());
}

// The two classroom clients as the commands get them, against a fake classroom service.
class SetupClients : public ::testing::Test {
protected:
    // The variable is set only while setup_app builds the clients and is cleared right after. The
    // later requests still trust the test CA, so the trust store is read when the clients are
    // built.
    void SetUp() override {
        // The clients trust the system's store; the test CA reaches it as OpenSSL's own file.
        ::setenv("SSL_CERT_FILE", fakes::TestCa::shared().pem_file().c_str(), 1);
        const auto done = setup_app(shell, settings_for("https://u.example"));
        ::unsetenv("SSL_CERT_FILE");
        ASSERT_TRUE(done.has_value()) << done.error().text;
        // Two routes redirect: /v1/moved to the same server, and /v1/away to the second server, so
        // the tests can see where a token goes.
        service.route("GET", "/v1/moved", fakes::FakeReply::redirect(302, "/v1/target"));
        service.route("GET", "/v1/target", fakes::FakeReply::text(200, "target"));
        service.route("GET", "/v1/away", fakes::FakeReply::redirect(302, other.url("/v1/target")));
        other.route("GET", "/v1/target", fakes::FakeReply::text(200, "other"));
    }

    // Every request carries a bearer token, so the servers' request logs show which hops received
    // it.
    platform::HttpRequest get(const std::string& url) {
        platform::HttpRequest request;
        request.url = url;
        request.headers = {{"Authorization", "Bearer token"}};
        return request;
    }

    testing::TempDir data;
    // Members are built in declaration order, so data exists before the shell takes its path.
    TestShell shell{{}, data.path()};
    fakes::FakeHttpsServer service;
    fakes::FakeHttpsServer other;
};

// The API client hands the 302 back unchanged, with its location header. The realtime client
// follows the redirect to the target body.
TEST_F(SetupClients, ApiClientReturnsRedirectsAndRealtimeClientKeepsTheTokenOnItsOwnOrigin) {
    const auto& api = shell.state<classroom::NativeAuthState>()->api_client;
    const auto& live = shell.state<classroom::ClassroomRealtimeState>()->client;

    auto unchanged = api.send(get(service.url("/v1/moved")));
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error().describe();
    EXPECT_EQ(unchanged->status(), 302);
    EXPECT_EQ(unchanged->header("location"), "/v1/target");

    auto followed = live.send(get(service.url("/v1/moved")));
    ASSERT_TRUE(followed.has_value()) << followed.error().describe();
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(std::string(as_text(*followed->read_to_end())), "target");

    // Another origin is followed, but the bearer token never travels there.
    auto away = live.send(get(service.url("/v1/away")));
    ASSERT_TRUE(away.has_value()) << away.error().describe();
    EXPECT_EQ(away->status(), 200);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);

    // The service sees four requests: the API client's /v1/moved, and the realtime client's
    // /v1/moved, /v1/target and /v1/away. Each of them carries the user agent and the token.
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.header("user-agent"), "Orvane/desktop");
        EXPECT_EQ(request.header("Authorization"), "Bearer token");
    }
}

TEST_F(SetupClients, BothClientsRefusePlainHttp) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/target";
    for (const auto* client : {&shell.state<classroom::NativeAuthState>()->api_client,
                               &shell.state<classroom::ClassroomRealtimeState>()->client}) {
        const auto reply = client->send(get(plain));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, platform::HttpErrorKind::invalid_request);
    }
    EXPECT_EQ(service.connection_count(), 0u);
}

} // namespace
} // namespace orvane::app
