// A classroom service on 127.0.0.1 for the client's tests: the fake HTTPS server, an API
// client that trusts the test CA, the request road's state pointed at the fake's "/v1", an
// in-memory credential store and a clock the test moves.
#pragma once

#include "classroom/classroom_identity.h"
#include "classroom/native_auth_state.h"
#include "classroom/relay_context.h"
#include "fakes/fake_https_server.h"
#include "fakes/memory_credential_backend.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>

namespace orvane::classroom::testing_support {

// Same token builder as in the identity tests, shared by the fixture and its users.
inline std::string classroom_token(char fill = 'k', std::size_t length = 32) {
    std::string text(token_prefix(TokenSlot::Classroom));
    text.resize(length, fill);
    return text;
}

// Adds the shared test CA to the client's trust, so the fake HTTPS server's certificate is
// accepted.
inline platform::HttpClientSettings trusting(platform::HttpClientSettings settings) {
    settings.extra_ca_file = fakes::TestCa::shared().pem_file();
    return settings;
}

// Each test builds a new server, API client, credential store and clock.
class ClassroomServiceTest : public ::testing::Test {
protected:
    std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }

    // The API path as the fake sees it.
    static std::string api(std::string_view path) { return "/v1" + std::string(path); }

    // Prefixes the path with "/v1" to match the base URL the API client uses.
    void route(const std::string& method, std::string_view path, fakes::FakeReply reply) {
        server.route(method, api(path), std::move(reply));
    }
    void route(const std::string& method, std::string_view path, fakes::RouteHandler handler) {
        server.route(method, api(path), std::move(handler));
    }
    // Marks the reply as JSON so the client treats the body as JSON.
    static fakes::FakeReply json_reply(int status, std::string body) {
        fakes::FakeReply reply = fakes::FakeReply::text(status, std::move(body));
        reply.headers = {{"Content-Type", "application/json"}};
        return reply;
    }
    // Compares the recorded path without the query against the "/v1" path, so requests that
    // carried queries are still found.
    std::vector<fakes::RecordedRequest> requests_to(std::string_view path) const {
        std::vector<fakes::RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.path() == api(path)) {
                found.push_back(request);
            }
        }
        return found;
    }

    std::uint64_t generation() { return access.lock().value().generation(TokenSlot::Classroom); }
    std::optional<std::string> stored_token() const {
        return backend.text(k_user_classroom_device_token);
    }
    // Saves the token with a fixed binding at the current generation, so it is never refused as
    // stale.
    void bind(const std::string& token = classroom_token()) {
        const auto saved = save_classroom_identity(
            access, token, generation(),
            records::ClassroomCredentialBinding{"16fd2706-8baf-433b-82eb-8c7fada847da",
                                                "886313e1-3b8a-5372-9b90-0c9aee199e5d"});
        ASSERT_TRUE(saved) << saved.error().text;
    }

    // The snapshot hook records the generation, counts the call before it fails, and fails while
    // `snapshot_fails` is set. The refresh hook counts calls. Both write fields of this fixture.
    RelayContext context() {
        return RelayContext{
            .auth = auth,
            .credentials = &access,
            .emergency = EmergencyHooks{
                .apply_snapshot = [this](const json::Value&,
                                         std::uint64_t generation) -> Result<void> {
                    applied_generation = generation;
                    ++snapshots;
                    if (snapshot_fails) {
                        return fail("EMERGENCY_CATALOG_INVALID");
                    }
                    return {};
                },
                .require_refresh = [this] { ++refreshes_required; },
            },
            .clock = &clock,
        };
    }

    fakes::FakeHttpsServer server;
    // Built at construction against the fake's origin plus "/v1", trusting the test CA.
    std::shared_ptr<NativeAuthState> auth =
        build_api_client(server.origin() + "/v1", trusting(api_client_settings())).value();
    testing::MemoryCredentialBackend backend{k_credential_service};
    // Declared after `backend`, which it is built from.
    CredentialAccess access{backend};
    ManualClock clock;
    // Atomic because the hooks can run on the task refresh_emergency_access_within leaves running.
    std::atomic<int> refreshes_required{0};
    std::atomic<int> snapshots{0};
    std::atomic<std::uint64_t> applied_generation{0};
    bool snapshot_fails = false;
};

} // namespace orvane::classroom::testing_support
