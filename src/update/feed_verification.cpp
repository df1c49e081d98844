/*
 * Checks a received envelope without a clock or stored state. It decodes and reads the Feed, then
 * checks the root signature over the Authorization bytes before reading them. It holds both
 * documents to the fixed scope, integers, installer pin and keys, then checks the online signature
 * over the Feed bytes and the Feed's lifetime. The first failing step decides the code. On success
 * it keeps the SHA-256 of both decoded documents for the watermark comparison.
 * read_updater_public_key extracts the configured root key text from a JSON configuration.
 */
#include "update/feed_verification.h"

#include "support/hash.h"
#include "update/feed_codes.h"
#include "update/feed_encoding.h"
#include "update/feed_keys.h"
#include "update/feed_version.h"

#include "json/reader.h"
#include <algorithm>

namespace orvane::update {
namespace {

// Both schemas must be 1, and every scope text must equal its constant exactly.
bool in_scope(const Feed& feed, const Authorization& authorization) {
    return authorization.schema == 1 && authorization.purpose == k_release_purpose &&
           authorization.product == k_product && authorization.channel == k_channel &&
           authorization.target == k_target && feed.schema == 1 && feed.purpose == k_feed_purpose;
}

// Exactly 64 characters, digits or lower-case a to f only; upper-case hex is refused.
bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool pin_is_valid(const Authorization& authorization, std::string_view update_host) {
    const auto& installer = authorization.installer;
    const auto& authority = authorization.freshness;
    // The installer URL must equal the one built from the trusted host and the authorized version.
    // The size must be from 1 to its limit, and the lifetime from 1 to its limit.
    return installer.url == expected_installer_url(update_host, authorization.version) &&
           is_lower_hex_digest(installer.sha256) && installer.size >= 1 &&
           installer.size <= k_installer_size_limit && authority.max_lifetime >= 1 &&
           authority.max_lifetime <= k_max_lifetime_limit;
}

// All values are below 2^53 here, so none of the sums can overflow.
bool lifetime_is_valid(const Feed& feed, const Authorization& authorization) {
    // Example: published 1000, expires 1600, max_lifetime 600 passes, since 600 is at most 600.
    // issued_at may exceed published_at by up to k_clock_skew.
    return feed.published_at < feed.expires_at &&
           feed.expires_at - feed.published_at <= authorization.freshness.max_lifetime &&
           authorization.issued_at <= feed.published_at + k_clock_skew;
}

Result<void> check_integers(const Feed& feed, const Authorization& authorization) {
    // Each value is paired with its minimum: sequences start at 1, times at 0.
    const std::pair<std::uint64_t, std::uint64_t> checks[] = {
        {authorization.release_sequence, 1},
        {authorization.issued_at, 0},
        {feed.sequence, 1},
        {feed.published_at, 0},
        {feed.expires_at, 0},
    };
    for (const auto& [value, minimum] : checks) {
        if (auto checked = check_feed_integer(value, minimum); !checked) {
            return checked;
        }
    }
    return {};
}

} // namespace

std::string expected_installer_url(std::string_view update_host, std::string_view version) {
    // The version text is inserted between fixed parts as given; for 1.2.3 the path ends in
    // -1.2.3-x64.exe under the given host.
    std::string url = "https://";
    url += update_host;
    url += "/windows/Orvane-Setup-";
    url += version;
    url += "-x64.exe";
    return url;
}

Result<VerifiedFeed> verify_update_feed(const records::Envelope& envelope, const FeedTrust& trust) {
    const auto feed_bytes = decode_feed_base64(envelope.feed, k_feed_document_limit);
    if (!feed_bytes) {
        return std::unexpected(feed_bytes.error());
    }
    auto feed = deserialize_feed(*feed_bytes);
    if (!feed) {
        return std::unexpected(feed.error());
    }
    const auto authorization_bytes =
        decode_feed_base64(feed->authorization, k_authorization_document_limit);
    if (!authorization_bytes) {
        return std::unexpected(authorization_bytes.error());
    }
    // The root signature is verified over the decoded Authorization bytes before they are parsed,
    // so unsigned bytes never reach the JSON reader.
    if (auto signed_by_root = verify_feed_signature(
            *authorization_bytes, feed->authorization_signature, trust.root_key_text);
        !signed_by_root) {
        return std::unexpected(signed_by_root.error());
    }
    auto authorization = deserialize_authorization(*authorization_bytes);
    if (!authorization) {
        return std::unexpected(authorization.error());
    }
    if (!in_scope(*feed, *authorization)) {
        return fail_code(k_feed_scope_rejected);
    }
    // Parsed only to refuse a malformed version; the value is not kept.
    if (const auto version = parse_feed_version(authorization->version); !version) {
        return std::unexpected(version.error());
    }
    if (auto integers = check_integers(*feed, *authorization); !integers) {
        return std::unexpected(integers.error());
    }
    if (!pin_is_valid(*authorization, trust.update_host)) {
        return fail_code(k_feed_pin_invalid);
    }
    // The package signature is only decoded here to check its form; verify_installer_pin verifies
    // it against the package later.
    if (const auto package_signature = decode_signing_text(authorization->installer.signature);
        !package_signature) {
        return std::unexpected(package_signature.error());
    }
    const auto online_key = parse_feed_key(authorization->freshness.public_key, KeyForm::strict);
    if (!online_key) {
        return std::unexpected(online_key.error());
    }
    const auto root_key = parse_feed_key(trust.root_key_text, KeyForm::configured);
    if (!root_key) {
        return std::unexpected(root_key.error());
    }
    // Only the key bytes count: the same key under another comment or key id is the same key.
    if (*online_key == *root_key) {
        return fail_code(k_feed_keys_not_separate);
    }
    // The online key comes from the Authorization the root key just signed, so the root key
    // decides which key may sign the Feed.
    if (auto signed_online = verify_feed_signature(*feed_bytes, envelope.signature,
                                                   authorization->freshness.public_key);
        !signed_online) {
        return std::unexpected(signed_online.error());
    }
    if (!lifetime_is_valid(*feed, *authorization)) {
        return fail_code(k_feed_lifetime_invalid);
    }
    // Both hashes are taken over decoded canonical bytes, so equal hashes mean identical documents
    // for compare_with_watermark.
    return VerifiedFeed{
        .envelope = envelope,
        .feed = std::move(*feed),
        .authorization = std::move(*authorization),
        .authorization_sha256 = sha256_hex(*authorization_bytes),
        .feed_sha256 = sha256_hex(*feed_bytes),
    };
}

Result<std::string> read_updater_public_key(std::string_view configuration_text) {
    const auto configuration = json::parse_json_value_from_text(configuration_text);
    if (!configuration) {
        return fail_code(k_feed_config_invalid);
    }
    const json::Value* value = &*configuration;
    // Walks plugins, then updater, then pubkey. A missing step, or a pubkey that is not a string,
    // gives the key-missing code. The returned text is still base64, decoded later by the key
    // functions.
    for (const std::string_view key : {"plugins", "updater", "pubkey"}) {
        value = value->find(key);
        if (value == nullptr) {
            return fail_code(k_feed_key_missing);
        }
    }
    const std::string* key = value->if_string();
    if (key == nullptr) {
        return fail_code(k_feed_key_missing);
    }
    return *key;
}

} // namespace orvane::update
