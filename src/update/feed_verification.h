// The stateless verification of a fetched update feed: from an envelope and the root key's
// configured text to a verified feed record or the code of the first rule that fails. The
// rules run in one fixed order so that, when several are broken, the same code always wins;
// in particular the root key's signature over the Authorization is checked before any of its
// fields is looked at.
#pragma once

#include "records/update_documents.h"
#include "support/result.h"
#include "update/feed_documents.h"

#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr std::string_view k_feed_purpose = "orvane-nsis-freshness";
inline constexpr std::string_view k_release_purpose = "orvane-nsis-release";
inline constexpr std::string_view k_product = "app.orvane.quorvel";
inline constexpr std::string_view k_channel = "stable";
inline constexpr std::string_view k_target = "windows-x86_64";
inline constexpr std::uint64_t k_installer_size_limit = 104857600;
inline constexpr std::uint64_t k_max_lifetime_limit = 604800;
inline constexpr std::uint64_t k_clock_skew = 300;

struct VerifiedFeed {
    records::Envelope envelope;
    Feed feed;
    Authorization authorization;
    std::string authorization_sha256; // of the exact Authorization document bytes
    std::string feed_sha256;          // of the exact Feed document bytes

    friend bool operator==(const VerifiedFeed&, const VerifiedFeed&) = default;
};

// Where a feed is checked: the root key's configured text (as read_updater_public_key gives it)
// and the host name of the update service, the one "latest.json" is fetched from.
struct FeedTrust {
    std::string_view root_key_text;
    std::string_view update_host;
};

// The address the Authorization must pin for a release version, on the update service's host.
std::string expected_installer_url(std::string_view update_host, std::string_view version);

[[nodiscard]] Result<VerifiedFeed> verify_update_feed(const records::Envelope& envelope,
                                                      const FeedTrust& trust);

// The root key's text at "plugins" → "updater" → "pubkey" of the configuration text, unchanged
// and not yet validated; "NSIS_FEED_CONFIG_INVALID" when the text is not JSON,
// "NSIS_FEED_KEY_MISSING" when there is no string there.
[[nodiscard]] Result<std::string> read_updater_public_key(std::string_view configuration_text);

} // namespace orvane::update
