#include "context/generated_context.h"
#include "update/feed_keys.h"
#include "update/feed_verification.h"
#include "update/update_service.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

TEST(UpdateService, HostOfAnAddress) {
    EXPECT_EQ(https_host("https://updates.orvane.app/windows/latest.json"), "updates.orvane.app");
    EXPECT_EQ(https_host("https://127.0.0.1:8443/x"), "127.0.0.1:8443");
    EXPECT_EQ(https_host("http://updates.orvane.app/windows/latest.json"), "");
    EXPECT_EQ(https_host("https://updates.orvane.app"), "");
}

// The build's own configuration: the root key reads and is a key the feed accepts as the root
// key, and the pinned package addresses live on the configured update host.
TEST(UpdateService, EmbeddedConfiguration) {
    const auto key = read_updater_public_key();
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(key->size(), 152U);
    EXPECT_TRUE(parse_feed_key(*key, KeyForm::configured));

    const std::string host = configured_update_host();
    ASSERT_FALSE(host.empty());
    const std::string endpoint(context::application_identity().update_endpoint);
    EXPECT_EQ(endpoint, "https://" + host + "/windows/latest.json");
    EXPECT_EQ(expected_installer_url(host, "1.11.8"),
              "https://" + host + "/windows/Orvane-Setup-1.11.8-x64.exe");
}

} // namespace
} // namespace orvane::update
