/*
 * Tests fetching pet images from a fake HTTPS update host. The fixture builds six synthetic images
 * and loads an asset state from their manifest, with a scripted free-space query and a manual
 * clock. Each test routes replies, then calls either the foreground fetch or the background
 * command with window "main", and checks the result text, the cache folder and the recorded
 * requests. The tests cover caching, bad replies, the per-image five-second cool-down, the disk
 * reserve for background work, the four-permit limit, joined duplicate requests, stops and the
 * one-time cache sweep.
 */
#include "fakes/fake_https_server.h"
#include "pet/pet_asset_cache.h"
#include "pet/pet_asset_fetch.h"
#include "storage/protected_root.h"
#include "support/clock.h"
#include "testing/pet_image_set.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace orvane::pet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The image bytes as text, used both as the fake reply body and to compare with the cached file.
std::string body_of(const testing::PetImage& image) {
    return std::string(as_text(image.bytes));
}

// A fake update host serving a synthetic image set, and the state of a program that uses it.
class PetFetch : public ::testing::Test {
protected:
    // Six images built with different parameters. The state is made only after the images exist,
    // because its manifest lists them.
    void SetUp() override {
        for (std::uint32_t i = 0; i < 6; ++i) {
            images.push_back(testing::make_pet_image(20'000 + i * 1000, 100 + i));
        }
        state = make_state(images);
    }

    // The free-space callback counts each call in space_queries, throws while space_throws is set,
    // and otherwise returns free_space, so tests can script the disk answer. On failure it returns
    // nullptr after recording the error, so SetUp still completes.
    std::shared_ptr<PetAssetState> make_state(const std::vector<testing::PetImage>& set) {
        // The client trusts the system's store; the test CA reaches it as OpenSSL's own file.
        ::setenv("SSL_CERT_FILE", fakes::TestCa::shared().pem_file().c_str(), 1);
        auto made = load_pet_asset_manifest_text(
            testing::pet_manifest_text(set), cache, host.origin(),
            [this](const fs::path&) -> Result<std::uint64_t> {
                ++space_queries;
                if (space_throws) {
                    throw std::runtime_error("statvfs went away");
                }
                return free_space;
            },
            clock);
        ::unsetenv("SSL_CERT_FILE");
        // The streamed text is only evaluated when the expectation fails, so made.error() is never
        // read on success.
        EXPECT_TRUE(made.has_value()) << made.error().text;
        return made ? *made : nullptr;
    }

    // Routes the image's path to a reply whose body is exactly the image bytes; the reply sets no
    // status, so it takes the fake reply's default status.
    void serve(const testing::PetImage& image) {
        host.route("GET", "/pets/v1/" + image.file, fakes::FakeReply{.body = body_of(image)});
    }

    // Counts recorded requests for the image's path, so a test can prove that a download did or
    // did not reach the network.
    std::size_t gets_of(const testing::PetImage& image) const {
        std::size_t count = 0;
        for (const auto& request : host.requests()) {
            count += request.path() == "/pets/v1/" + image.file ? 1 : 0;
        }
        return count;
    }

    // Foreground is the default; the reserve test shows that this mode never asks for free space.
    Result<Bytes> fetch(const testing::PetImage& image, FetchMode mode = FetchMode::foreground) {
        return prefetch_pet_asset(*state, image.sha256, mode);
    }

    testing::TempDir dir;
    // Only a path; the cache folder is not created here, and the fetch code makes it when needed.
    fs::path cache = dir / "pet-assets";
    fakes::FakeHttpsServer host;
    ManualClock clock;
    std::vector<testing::PetImage> images;
    std::shared_ptr<PetAssetState> state;
    // 4 << 40 bytes is 4 TiB, far above any reserve, so background fetches pass the disk rule
    // unless a test lowers it.
    std::uint64_t free_space = 4ULL << 40;
    bool space_throws = false;
    // Atomic because the callback may run on the threads that the concurrency tests start.
    std::atomic<int> space_queries = 0;
};

// The first fetch stores the checked bytes under the image's file name and sends a bare GET with
// no credentials and no Range header; the second call is served from the cache.
TEST_F(PetFetch, DownloadsChecksAndCachesThenAnswersFromTheCache) {
    const auto& image = images[0];
    serve(image);
    const auto first = fetch(image);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ(*first, image.bytes);
    EXPECT_EQ(testing::read_file(cache / image.file), body_of(image));

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/pets/v1/" + image.file);
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(k_pet_client_user_agent));
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_FALSE(requests[0].header("Range").has_value());

    // Cached and valid: no network and, in the background, no disk-space question either.
    const auto again = run_pet_asset_prefetch(*state, "main", image.sha256);
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(space_queries, 0);
}

// Flipping one bit at byte 30 makes the cached copy fail its hash check, so exactly one download
// replaces it with the good bytes.
TEST_F(PetFetch, ADamagedCachedCopyIsDownloadedAgain) {
    const auto& image = images[1];
    serve(image);
    fs::create_directory(cache);
    std::string damaged = body_of(image);
    damaged[30] ^= 1;
    testing::write_file(cache / image.file, damaged);
    const auto got = fetch(image);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(gets_of(image), 1u);
    EXPECT_EQ(testing::read_file(cache / image.file), body_of(image));
}

// Each reply breaks the download in one way. A 206 is refused even with a correct body. A declared
// length one byte off either way is invalid. A body that runs past the image size is too large,
// whether it is close-delimited with 1 MiB extra or chunked with one extra byte. A body one byte
// short fails the hash check, and a connection cut at half the body is an interrupted download.
TEST_F(PetFetch, BadRepliesFailWithTheirTextAndLeaveNothingCached) {
    const auto& image = images[2];
    const std::string good = body_of(image);
    std::string wrong = good;
    wrong[good.size() / 2] ^= 1;
    struct Case {
        const char* name;
        fakes::FakeReply reply;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"206", {.status = 206, .body = good}, k_reply_invalid_text},
        {"301", {.status = 301, .headers = {{"Location", "/pets/v1/x"}}}, k_reply_invalid_text},
        {"204", {.status = 204}, k_reply_invalid_text},
        {"length + 1", {.body = good, .declared_length = good.size() + 1}, k_reply_invalid_text},
        {"length - 1", {.body = good, .declared_length = good.size() - 1}, k_reply_invalid_text},
        {"endless body",
         {.body = good + std::string(1 << 20, 'x'), .framing = fakes::Framing::close_delimited},
         k_reply_too_large_text},
        {"longer chunked body",
         {.body = good + "x", .framing = fakes::Framing::chunked},
         k_reply_too_large_text},
        {"short body",
         {.body = good.substr(1), .framing = fakes::Framing::close_delimited},
         k_asset_check_failed_text},
        {"wrong bytes", {.body = wrong}, k_asset_check_failed_text},
        {"cut connection",
         {.body = good, .cut_after = good.size() / 2},
         k_download_interrupted_text},
    };
    for (const auto& c : cases) {
        host.route("GET", "/pets/v1/" + image.file, c.reply);
        // Each failure starts a five-second cool-down, so without this advance every case after
        // the first would get the cooling text.
        clock.advance(10s); // past the previous case's cool-down
        const auto got = fetch(image);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().text, c.text) << c.name;
        EXPECT_FALSE(fs::exists(cache / image.file)) << c.name;
    }
    // No fragment stays behind either.
    EXPECT_TRUE(fs::is_empty(cache));
}

// A close-delimited reply has no declared length; it is accepted because its full body has the
// listed size and hash.
TEST_F(PetFetch, AReplyWithoutLengthIsReadToItsEnd) {
    const auto& image = images[3];
    host.route(
        "GET", "/pets/v1/" + image.file,
        fakes::FakeReply{.body = body_of(image), .framing = fakes::Framing::close_delimited});
    const auto got = fetch(image);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, image.bytes);
}

// A 500 reply counts as an invalid reply and starts the image's cool-down. At 4999 ms the fetch is
// refused; at exactly 5000 ms it is allowed again, so the limit is reached at five seconds
// inclusive.
TEST_F(PetFetch, AFailureCoolsTheImageDownForFiveWholeSeconds) {
    const auto& image = images[0];
    const auto& other = images[1];
    host.route("GET", "/pets/v1/" + image.file, fakes::FakeReply::text(500, "down"));
    serve(other);
    ASSERT_EQ(fetch(image).error().text, k_reply_invalid_text);
    EXPECT_EQ(gets_of(image), 1u);

    serve(image);
    clock.advance(4999ms);
    const auto cooling = fetch(image);
    ASSERT_FALSE(cooling.has_value());
    EXPECT_EQ(cooling.error().text, k_cooling_down_text);
    EXPECT_EQ(gets_of(image), 1u);         // refused without network traffic
    EXPECT_TRUE(fetch(other).has_value()); // other images are not affected

    // The refusal left the failure time alone: one more millisecond makes five seconds.
    clock.advance(1ms);
    const auto retried = fetch(image);
    ASSERT_TRUE(retried.has_value()) << retried.error().text;
    EXPECT_EQ(gets_of(image), 2u);
}

// 100 MiB (100 × 1024 × 1024) of free space is below the reserve. Both deferrals give the reserve
// text rather than the cooling text, so a deferral does not start a cool-down. A throwing query
// gives its own text. space_queries ends at 3, one per background call, because the foreground
// fetch never asks.
TEST_F(PetFetch, ABackgroundFetchOnANearlyFullDiskIsDeferredWithoutCoolDown) {
    const auto& image = images[4];
    serve(image);
    free_space = 100ULL * 1024 * 1024;
    for (int i = 0; i < 2; ++i) {
        const auto deferred = run_pet_asset_prefetch(*state, "main", image.sha256);
        ASSERT_FALSE(deferred.has_value());
        EXPECT_EQ(deferred.error().text, k_cache_reserve_short_text);
    }
    EXPECT_EQ(gets_of(image), 0u);

    space_throws = true;
    EXPECT_EQ(run_pet_asset_prefetch(*state, "main", image.sha256).error().text,
              k_space_check_incomplete_text);
    space_throws = false;

    // A page needs the image now: no disk-space rule, and no cool-down from the deferrals.
    const auto shown = fetch(image, FetchMode::foreground);
    ASSERT_TRUE(shown.has_value()) << shown.error().text;
    EXPECT_EQ(gets_of(image), 1u);
    EXPECT_EQ(space_queries, 3);
}

// At reserve + size − 1 free bytes the download is refused, and at reserve + size it goes ahead,
// so a background download needs free space of at least the reserve plus the image size.
TEST_F(PetFetch, TheReserveBoundaryDecidesABackgroundDownload) {
    const auto& image = images[5];
    serve(image);
    free_space = k_cache_reserve_bytes + image.bytes.size() - 1;
    EXPECT_EQ(run_pet_asset_prefetch(*state, "main", image.sha256).error().text,
              k_cache_reserve_short_text);
    free_space += 1;
    const auto done = run_pet_asset_prefetch(*state, "main", image.sha256);
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_TRUE(fs::exists(cache / image.file));
}

// "pet" with a malformed hash still gets the window text, so the window is checked before the
// hash. "Main" shows that the window match is case-sensitive. With "main", an upper-case, 63-digit
// or unlisted hash is an unknown asset. No case reaches the network.
TEST_F(PetFetch, TheCommandChecksTheWindowBeforeTheHash) {
    const auto& image = images[0];
    serve(image);
    std::string upper = image.sha256;
    upper[0] = 'A';
    upper[1] = 'B';
    struct Case {
        std::string window;
        std::string hash;
        const char* text;
    };
    const Case cases[] = {
        {"pet", "not a hash", k_window_forbidden_text},
        {"pet", image.sha256, k_window_forbidden_text},
        {"Main", image.sha256, k_window_forbidden_text},
        {"main", upper, k_unknown_asset_text},
        {"main", image.sha256.substr(1), k_unknown_asset_text},
        {"main", std::string(64, 'f'), k_unknown_asset_text},
    };
    for (const auto& c : cases) {
        const auto answered = run_pet_asset_prefetch(*state, c.window, c.hash);
        ASSERT_FALSE(answered.has_value()) << c.window << " " << c.hash;
        EXPECT_EQ(answered.error().text, c.text) << c.window << " " << c.hash;
    }
    EXPECT_TRUE(host.requests().empty());
}

// Route handlers that hold every request until the test lets it go.
class Gate {
public:
    // Records the arrival, wakes any waiter, then blocks until a release token is free and uses up
    // one token, so each release lets exactly one held request reply.
    fakes::FakeReply pass(const testing::PetImage& image) {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released > 0; });
        --m_released;
        return fakes::FakeReply{.body = body_of(image)};
    }
    // Fails the test if fewer than count handlers have arrived within 20 seconds.
    void wait_arrived(int count) {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, 20s, [&] { return m_arrived >= count; }))
            << m_arrived << " arrived";
    }
    int arrived() {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }
    // Adds tokens and wakes blocked handlers; tokens left unused stay for later arrivals.
    void release(int count) {
        std::lock_guard lock(m_mutex);
        m_released += count;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Handlers that have entered pass, including those still blocked.
    int m_arrived = 0;
    // Release tokens not yet used up by a handler.
    int m_released = 0;
};

// Five different images are fetched at once and every handler is held. Only four arrive, and the
// 200 ms pause gives the fifth time to break the limit. Releasing one request frees a permit, the
// fifth then arrives, and the other four are released.
TEST_F(PetFetch, AtMostFourDifferentImagesDownloadAtOnce) {
    Gate gate;
    for (int i = 0; i < 5; ++i) {
        const auto& image = images[i];
        host.route("GET", "/pets/v1/" + image.file,
                   [&gate, &image](const fakes::RecordedRequest&) { return gate.pass(image); });
    }
    std::vector<std::future<Result<Bytes>>> fetches;
    for (int i = 0; i < 5; ++i) {
        fetches.push_back(std::async(std::launch::async, [this, i] { return fetch(images[i]); }));
    }
    gate.wait_arrived(4);
    // The fifth fetch waits for a permit; give it the chance to break the limit.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gate.arrived(), 4);
    gate.release(1);
    gate.wait_arrived(5);
    gate.release(4);
    for (int i = 0; i < 5; ++i) {
        const auto got = fetches[i].get();
        ASSERT_TRUE(got.has_value()) << got.error().text;
        EXPECT_EQ(*got, images[i].bytes);
    }
}

TEST_F(PetFetch, TwoRequestsForOneImageDownloadItOnce) {
    Gate gate;
    const auto& image = images[0];
    host.route("GET", "/pets/v1/" + image.file,
               [&gate, &image](const fakes::RecordedRequest&) { return gate.pass(image); });
    // The second fetch starts only once the first is inside the handler, so it must join that
    // download. gets_of equal to 1 proves it did; the second release token is simply left over.
    auto first = std::async(std::launch::async, [&] { return fetch(image); });
    gate.wait_arrived(1);
    auto second = std::async(std::launch::async, [&] { return fetch(image); });
    gate.release(2);
    ASSERT_TRUE(first.get().has_value());
    const auto answered = second.get();
    ASSERT_TRUE(answered.has_value()) << answered.error().text;
    EXPECT_EQ(*answered, image.bytes);
    EXPECT_EQ(gets_of(image), 1u);
}

// The test takes all four permits itself, so the fetch blocks; the 100 ms timeout shows it is
// waiting. A stop gives the closed-permits text and counts as a failure: after the permits are
// returned, the image is cooling down and nothing was requested. Once the permits are closed and
// the cool-down has passed, fetches report the closed text.
TEST_F(PetFetch, AStopWhileWaitingForAPermitIsAClosedCacheAndCoolsDown) {
    const auto& image = images[0];
    serve(image);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(state->fetch_permits.try_acquire());
    }
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] {
        return prefetch_pet_asset(*state, image.sha256, FetchMode::foreground, stop.get_token());
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    const auto got = waiting.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, k_permits_closed_text);
    state->fetch_permits.release(4);
    EXPECT_EQ(fetch(image).error().text, k_cooling_down_text);
    EXPECT_EQ(gets_of(image), 0u);

    state->fetch_permits.close();
    clock.advance(5s);
    EXPECT_EQ(fetch(image).error().text, k_permits_closed_text);
}

// The clock is set 8 × 24 × 3600 × 1000 ms, eight days, past the real time, so the stray file
// written now is eight days old by that clock. The first fetch removes it and marks maintenance
// done. The second fetch leaves a freshly written stray in place, so the sweep ran only once.
TEST_F(PetFetch, TheFirstFetchSweepsOnceAndLaterFetchesDoNot) {
    clock.set_unix_millis(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() +
                          8LL * 24 * 3600 * 1000);
    const std::string stray = std::string(64, 'e') + ".webp";
    fs::create_directory(cache);
    testing::write_file(cache / stray, "old");
    serve(images[0]);
    serve(images[1]);
    ASSERT_TRUE(fetch(images[0]).has_value());
    EXPECT_FALSE(fs::exists(cache / stray));
    EXPECT_TRUE(state->maintenance_done);

    testing::write_file(cache / stray, "old again");
    ASSERT_TRUE(fetch(images[1]).has_value());
    EXPECT_TRUE(fs::exists(cache / stray));
}

// A cache folder that is a directory link makes the sweep fail. The notice appears once on stderr
// across two fetches, both fetches fail with the storage link text, and nothing is requested.
TEST_F(PetFetch, AFailedSweepIsReportedOnceAndNeverRetried) {
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", cache);
    ::testing::internal::CaptureStderr();
    const auto first = fetch(images[0]);
    const auto second = fetch(images[1]);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, std::string(k_maintenance_unavailable_line) + "\n");
    EXPECT_TRUE(state->maintenance_done);
    // The cache itself is unusable: the read's own text, no download.
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().text, storage::k_text_folder_link);
    EXPECT_EQ(second.error().text, storage::k_text_folder_link);
    EXPECT_TRUE(host.requests().empty());
}

// Port 1 on the loopback address refuses the connection; with the real free-space query, the fetch
// reports the download as unavailable.
TEST_F(PetFetch, AnUnreachableHostIsAFailedDownload) {
    const auto& image = images[0];
    // The host is unreachable only for this test: a state whose origin is a closed port.
    auto made = load_pet_asset_manifest_text(testing::pet_manifest_text(images), cache,
                                             "https://127.0.0.1:1", &query_cache_free_space, clock);
    ASSERT_TRUE(made.has_value());
    const auto got = prefetch_pet_asset(**made, image.sha256, FetchMode::foreground);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, k_download_unavailable_text);
}

} // namespace
} // namespace orvane::pet
