/*
 * Drives the petasset scheme handler against a fake HTTPS host and a temporary cache folder.
 * decide_petasset_request classifies a request by window label, method, body, origin, query and
 * file name, returning either a status or the hash of a listed image to fetch.
 * build_petasset_response adds a fixed, ordered set of headers, and handle_petasset_request
 * answers through a responder callback: HEAD from the manifest's size, GET by fetching through a
 * cache. The fixture loads a one-image manifest against the fake host's origin, and only the tests
 * that need it register the state with the shell, since an unregistered state answers 503.
 */
#include "fakes/fake_https_server.h"
#include "pet/petasset_scheme.h"
#include "testing/pet_image_set.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include <future>
#include <gtest/gtest.h>

namespace orvane::pet {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

class PetassetScheme : public ::testing::Test {
protected:
    // SSL_CERT_FILE points at the test certificate authority only while the manifest loads and is
    // removed afterwards, so the setting does not carry into other tests in the process.
    void SetUp() override {
        image = testing::make_pet_image(5000, 7);
        ::setenv("SSL_CERT_FILE", fakes::TestCa::shared().pem_file().c_str(), 1);
        auto made = load_pet_asset_manifest_text(testing::pet_manifest_text({image}),
                                                 dir / "pet-assets", host.origin());
        ::unsetenv("SSL_CERT_FILE");
        ASSERT_TRUE(made.has_value()) << made.error().text;
        state = *made;
    }

    // The responder may be called from another thread; the promise carries its answer back, and a
    // second call would throw, because a promise's value can be set only once.
    platform::SchemeResponse ask(platform::SchemeRequest request) {
        std::promise<platform::SchemeResponse> answered;
        auto future = answered.get_future();
        handle_petasset_request(
            shell, std::move(request),
            platform::SchemeResponder([&answered](platform::SchemeResponse response) {
                answered.set_value(std::move(response));
            }));
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    // Requests default to the pet window and GET, with no body.
    platform::SchemeRequest get(std::string uri, std::string method = "GET") const {
        return {.webview_label = "pet", .method = std::move(method), .uri = std::move(uri)};
    }

    std::string address() const { return "petasset://localhost/" + image.file; }

    testing::PetImage image;
    testing::TempDir dir;
    fakes::FakeHttpsServer host;
    std::shared_ptr<PetAssetState> state;
    testing::TestShell shell;
};

TEST_F(PetassetScheme, DecidesEachRequestBeforeAnyCacheOrNetworkWork) {
    const std::string file = image.file;
    const std::string unlisted = std::string(64, 'a') + ".webp";
    std::string upper = file;
    // Makes the name differ only in the case of its first character (or become A if that is not a
    // lowercase letter), which must be refused.
    upper[0] = upper[0] >= 'a' ? static_cast<char>(upper[0] - 'a' + 'A') : 'A';
    struct Case {
        std::string label;
        std::string method;
        std::string uri;
        int status; // 0: a fetch of the image
        std::string body = {};
    };
    // The mixed cases show the order of checks: a wrong label gives 403 even with a bad method or
    // address, a wrong method gives 405 whatever the address, and only then are body, origin,
    // query and path checked for 400. For retry, 4294967295 is accepted, while 12345678901, a
    // leading zero and an empty value are not.
    const std::vector<Case> cases = {
        {"pet", "GET", "petasset://localhost/" + file, 0},
        {"main", "GET", "http://petasset.localhost/" + file, 0},
        {"main", "GET", "https://petasset.localhost/" + file, 0},
        {"pet", "GET", "petasset://localhost/" + file + "?retry=1", 0},
        {"pet", "GET", "petasset://localhost/" + file + "?retry=4294967295", 0},
        {"pet", "HEAD", "petasset://localhost/" + file, 200},
        // Window, then method, whatever the address.
        {"settings", "GET", "petasset://localhost/" + file, 403},
        {"", "GET", "petasset://localhost/" + file, 403},
        {"Pet", "GET", "no address", 403},
        {"pet", "POST", "petasset://localhost/" + file, 405},
        {"main", "OPTIONS", "garbage", 405},
        {"pet", "get", "petasset://localhost/" + file, 405},
        // Body and scheme.
        {"pet", "GET", "petasset://localhost/" + file, 400, "x"},
        {"pet", "GET", "/" + file, 400},
        {"pet", "GET", ":/" + file, 400},
        // Origin, byte for byte.
        {"pet", "GET", "PETASSET://localhost/" + file, 400},
        {"pet", "GET", "petasset://LOCALHOST/" + file, 400},
        {"pet", "GET", "petasset://localhost:80/" + file, 400},
        {"pet", "GET", "http://petasset.localhost:80/" + file, 400},
        {"pet", "GET", "http://user@petasset.localhost/" + file, 400},
        {"pet", "GET", "http://localhost/" + file, 400},
        {"pet", "GET", "petasset://petasset.localhost/" + file, 400},
        {"pet", "GET", "ftp://petasset.localhost/" + file, 400},
        {"pet", "GET", "petasset:///" + file, 400},
        {"pet", "GET", "petasset:/" + file, 400},
        // Query.
        {"pet", "GET", "petasset://localhost/" + file + "?retry=12345678901", 400},
        {"pet", "GET", "petasset://localhost/" + file + "?retry=01", 400},
        {"pet", "GET", "petasset://localhost/" + file + "?retry=", 400},
        {"pet", "GET", "petasset://localhost/" + file + "?retry=1&x=2", 400},
        {"pet", "GET", "petasset://localhost/" + file + "?attempt=1", 400},
        {"pet", "GET", "petasset://localhost/" + file + "?", 400},
        {"pet", "GET", "petasset://localhost/" + file + "?retry=1#top", 400},
        // Path.
        {"pet", "GET", "petasset://localhost/" + upper, 400},
        {"pet", "GET", "petasset://localhost/" + image.sha256, 400},
        {"pet", "GET", "petasset://localhost/pets/" + file, 400},
        {"pet", "GET", "petasset://localhost//" + file.substr(1), 400},
        {"pet", "GET", "petasset://localhost/" + image.sha256 + ".WEBP", 400},
        {"pet", "GET", "petasset://localhost", 400},
        {"pet", "GET", "petasset://localhost/", 400},
        // Well formed but not listed.
        {"pet", "GET", "petasset://localhost/" + unlisted, 404},
        {"main", "HEAD", "petasset://localhost/" + unlisted, 404},
    };
    for (const auto& c : cases) {
        const platform::SchemeRequest request{
            .webview_label = c.label, .method = c.method, .uri = c.uri, .body = c.body};
        // state.get() passes the loaded manifest directly, without registering it with the shell.
        const auto decided = decide_petasset_request(request, state.get());
        const std::string what = c.label + " " + c.method + " " + c.uri;
        if (c.status == 0) {
            EXPECT_EQ(decided.fetch, image.sha256) << what;
            continue;
        }
        EXPECT_FALSE(decided.fetch.has_value()) << what;
        EXPECT_EQ(decided.status, c.status) << what;
        if (c.status == 200) {
            EXPECT_EQ(decided.content_length, image.bytes.size()) << what;
        }
    }
    // Before the setup hook registered the state, every well-formed request waits for it.
    EXPECT_EQ(decide_petasset_request(get(address()), nullptr).status, 503);
    EXPECT_EQ(decide_petasset_request(get(address(), "HEAD"), nullptr).status, 503);
    EXPECT_EQ(decide_petasset_request(get("petasset://localhost:1/" + file), nullptr).status, 400);
}

TEST_F(PetassetScheme, AnswersCarryTheirHeadersInOrder) {
    // Both answers carry the same five headers in the same order, with only length, type and
    // caching differing; the tests below read headers[2] and headers[4] by this order.
    const auto ok = build_petasset_response(200, "abc", 3);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "abc");
    EXPECT_EQ(ok.headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Content-Length", "3"},
                                   {"Content-Type", "image/webp"},
                                   {"Cache-Control", "public, max-age=31536000, immutable"}}));
    const auto refused = build_petasset_response(404, {}, 0);
    EXPECT_EQ(refused.headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                        {"X-Content-Type-Options", "nosniff"},
                                        {"Content-Length", "0"},
                                        {"Content-Type", "text/plain"},
                                        {"Cache-Control", "no-store"}}));
}

// HEAD is answered from the manifest's byte count without touching the host or creating the cache
// folder; GET with a retry query fetches the file once from /pets/v1/ on the host.
TEST_F(PetassetScheme, HeadAnswersFromTheManifestAndGetDownloadsThroughTheCache) {
    shell.manage(state);
    host.route("GET", "/pets/v1/" + image.file,
               fakes::FakeReply{.body = std::string(as_text(image.bytes))});

    const auto head = ask(get(address(), "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.headers[2], (std::pair<std::string, std::string>{
                                   "Content-Length", std::to_string(image.bytes.size())}));
    EXPECT_TRUE(host.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "pet-assets"));

    const auto got = ask(get(address() + "?retry=2"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, as_text(image.bytes));
    EXPECT_EQ(got.headers[3].second, "image/webp");
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(ask(get(address())).body, as_text(image.bytes));
    EXPECT_EQ(host.requests().size(), 1u); // the second comes from the cache
}

TEST_F(PetassetScheme, AFailedFetchIsA503WithoutItsText) {
    shell.manage(state);
    // The upstream 500 and its text are not passed on: the answer is 503 with an empty no-store
    // body.
    host.route("GET", "/pets/v1/" + image.file, fakes::FakeReply::text(500, "down"));
    const auto got = ask(get(address()));
    EXPECT_EQ(got.status, 503);
    EXPECT_TRUE(got.body.empty());
    EXPECT_EQ(got.headers[2].second, "0");
    EXPECT_EQ(got.headers[4].second, "no-store");
}

// The first request runs before shell.manage, so the state is not yet registered; POST and an
// unknown label are refused without the host seeing any request.
TEST_F(PetassetScheme, RefusalsAreAnsweredAtOnceWithEmptyBodies) {
    const auto early = ask(get(address()));
    EXPECT_EQ(early.status, 503); // not registered yet
    shell.manage(state);
    const auto post = ask(get(address(), "POST"));
    EXPECT_EQ(post.status, 405);
    EXPECT_TRUE(post.body.empty());
    EXPECT_EQ(post.headers[2].second, "0");
    platform::SchemeRequest third = get(address());
    third.webview_label = "other";
    EXPECT_EQ(ask(third).status, 403);
    EXPECT_TRUE(host.requests().empty());
}

} // namespace
} // namespace orvane::pet
