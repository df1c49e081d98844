/*
 * Tests building the pet asset state: loading from the embedded manifest, exact-hash lookup, the
 * four fetch permits, the pet client's own HTTP settings and behaviour against a fake host, and
 * the rules for asking a cache folder's free space.
 */
#include "app/build_info.h"
#include "fakes/fake_https_server.h"
#include "pet/pet_asset_state.h"
#include "storage/protected_root.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::pet {
namespace {

using namespace std::chrono_literals;

// The base URL is the origin plus "/pets/v1/", and loading creates no cache folder. Lookup needs
// the exact lowercase hash: upper case and the empty string find nothing. Every entry starts
// without a failure time, and exactly four permits can be taken before the permits are handed
// back.
TEST(PetAssetState, BuiltFromTheEmbeddedManifest) {
    testing::TempDir dir;
    const auto cache = dir / "pet-assets";
    const auto state = load_pet_asset_manifest(cache, "https://updates.example");
    ASSERT_TRUE(state.has_value()) << state.error().text;
    const auto& s = **state;
    EXPECT_EQ(s.cache_dir, cache);
    EXPECT_EQ(s.base_url, "https://updates.example/pets/v1/");
    EXPECT_FALSE(std::filesystem::exists(cache)); // loading touches no file

    const auto listed = check_pet_asset_manifest(k_embedded_pet_asset_manifest);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(s.assets.size(), listed->size());
    for (const auto& asset : *listed) {
        auto* entry = (*state)->find(asset.sha256);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->asset, asset);
        EXPECT_FALSE(entry->last_failure.has_value());
        std::string upper = asset.sha256;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ((*state)->find(upper), nullptr);
    }
    EXPECT_EQ((*state)->find(""), nullptr);
    EXPECT_FALSE(s.maintenance_done);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE((*state)->fetch_permits.try_acquire());
    }
    EXPECT_FALSE((*state)->fetch_permits.try_acquire());
    (*state)->fetch_permits.release(4);
}

// Version 2 with an empty assets list fails with the version-or-count text, which is passed on
// unchanged.
TEST(PetAssetState, InvalidManifestFailsWithItsText) {
    testing::TempDir dir;
    const auto state = load_pet_asset_manifest_text("{\"version\": 2, \"assets\": []}",
                                                    dir / "pet-assets", "https://u.example");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().text, k_manifest_version_or_count_text);
}

TEST(PetAssetState, PetClientKeepsItsOwnSettings) {
    const auto settings = pet_client_settings();
    EXPECT_EQ(settings.user_agent, fmt::format("orVane/{} pet-assets", app::k_program_version));
    EXPECT_EQ(settings.connect_timeout, 10s);
    EXPECT_EQ(settings.request_timeout, 30s);
    EXPECT_EQ(settings.redirects, platform::RedirectPolicy::none);
    EXPECT_EQ(settings.proxy, platform::ProxyUse::system);
    EXPECT_FALSE(settings.extra_ca_file.has_value());
}

// The image path is served directly. The 302 comes back as the reply itself, because redirects are
// not followed, so the host sees exactly two requests. The header lookup uses lower case and still
// finds User-Agent.
TEST(PetAssetState, ClientFetchesFromTheImagePathWithItsUserAgentAndFollowsNoRedirect) {
    fakes::FakeHttpsServer host;
    // The client trusts the system's store; the test CA reaches it as OpenSSL's own file.
    ::setenv("SSL_CERT_FILE", fakes::TestCa::shared().pem_file().c_str(), 1);
    testing::TempDir dir;
    const auto state = load_pet_asset_manifest(dir / "pet-assets", host.origin());
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(state.has_value());
    const auto& [hash, entry] = *(*state)->assets.begin();
    host.route("GET", "/pets/v1/" + entry.asset.file, fakes::FakeReply::text(200, "image"));
    host.route("GET", "/pets/v1/moved.webp", fakes::FakeReply::redirect(302, "/elsewhere"));

    platform::HttpRequest request;
    request.url = (*state)->base_url + entry.asset.file;
    auto reply = (*state)->client.send(request);
    ASSERT_TRUE(reply.has_value()) << reply.error().describe();
    EXPECT_EQ(reply->status(), 200);
    request.url = (*state)->base_url + "moved.webp";
    auto moved = (*state)->client.send(request);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->status(), 302);

    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/pets/v1/" + hash + ".webp");
    EXPECT_EQ(seen[0].header("user-agent"), "orVane/1.11.8 pet-assets");
}

// An existing plain folder reports some free space. A missing folder fails and is not created by
// the query, and a folder that is a link fails with the storage link text.
TEST(PetAssetState, FreeSpaceIsAskedOfAnExistingSafeFolderOnly) {
    testing::TempDir dir;
    const auto free = query_cache_free_space(dir.path());
    ASSERT_TRUE(free.has_value()) << free.error().text;
    EXPECT_GT(*free, 0u);

    const auto missing = query_cache_free_space(dir / "pet-assets");
    EXPECT_FALSE(missing.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "pet-assets"));

    std::filesystem::create_directory_symlink(dir.path(), dir / "link");
    const auto linked = query_cache_free_space(dir / "link");
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().text, storage::k_text_folder_link);
}

} // namespace
} // namespace orvane::pet
