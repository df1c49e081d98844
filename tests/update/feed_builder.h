// Builds signed update feeds for tests with keys generated at test time. A FeedRecipe starts as a
// valid feed for the test clock; every field, key, signer, signature and raw document text can
// be changed before it is built, so each malformed variant is one small edit.
#pragma once

#include "support/base64.h"
#include "support/hash.h"
#include "testing/minisign_signer.h"
#include "update/feed_documents.h"
#include "update/feed_verification.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace orvane::update::testing {

using orvane::testing::KeyTextOptions;
using orvane::testing::MinisignSigner;
using orvane::testing::SignatureOptions;

inline constexpr std::string_view k_test_host = "updates.orvane.test";
inline constexpr std::uint64_t k_test_now = 1750000000;

using TextEdit = std::function<std::string(std::string)>;

struct FeedRecipe {
    Authorization authorization;
    Feed feed;
    std::string package;

    // Who signs what; null means the builder's root key for the Authorization and the package,
    // and its online key for the Feed.
    const MinisignSigner* authorization_signer = nullptr;
    const MinisignSigner* feed_signer = nullptr;
    const MinisignSigner* package_signer = nullptr;
    const MinisignSigner* online_key = nullptr;
    SignatureOptions authorization_signature;
    SignatureOptions feed_signature;
    SignatureOptions package_signature;
    KeyTextOptions online_key_text;

    // Fields left empty are filled in by the builder: the installer's signature, the online
    // key, and the Feed's authorization and its signature.
    bool fill_installer_signature = true;
    bool fill_online_key = true;
    bool fill_authorization = true;
    bool fill_authorization_signature = true;
    bool fill_feed_signature = true;

    // Edits of the exact bytes, applied after writing and before signing.
    TextEdit edit_authorization_document;
    TextEdit edit_feed_document;
};

class FeedBuilder {
public:
    MinisignSigner root;
    MinisignSigner online;

    std::string root_key_text() const { return root.public_key_base64(); }
    FeedTrust trust() const { return {m_root_key, k_test_host}; }

    FeedBuilder() : m_root_key(root.public_key_base64()) {}

    // A valid feed for version 1.12.0 at release sequence 10 and feed sequence 5, published a
    // minute before the test clock and valid for an hour.
    FeedRecipe recipe(std::string version = "1.12.0") const {
        FeedRecipe s;
        s.package = "setup package " + version;
        s.authorization = Authorization{
            .schema = 1,
            .purpose = std::string(k_release_purpose),
            .product = std::string(k_product),
            .channel = std::string(k_channel),
            .target = std::string(k_target),
            .release_sequence = 10,
            .issued_at = k_test_now - 120,
            .version = version,
            .installer = {expected_installer_url(k_test_host, version),
                          sha256_hex(as_bytes(s.package)), s.package.size(), ""},
            .freshness = {"", 86400},
        };
        s.feed = Feed{
            .schema = 1,
            .purpose = std::string(k_feed_purpose),
            .sequence = 5,
            .published_at = k_test_now - 60,
            .expires_at = k_test_now + 3600,
            .authorization = "",
            .authorization_signature = "",
        };
        return s;
    }

    struct Built {
        std::string authorization_document;
        std::string feed_document;
        records::Envelope envelope;
    };

    Built build(FeedRecipe s) const {
        const MinisignSigner& package_signer = s.package_signer ? *s.package_signer : root;
        const MinisignSigner& online_key = s.online_key ? *s.online_key : online;
        if (s.fill_installer_signature) {
            s.authorization.installer.signature =
                package_signer.sign_base64(as_bytes(s.package), s.package_signature);
        }
        if (s.fill_online_key) {
            s.authorization.freshness.public_key = online_key.public_key_base64(s.online_key_text);
        }
        Built built;
        built.authorization_document = canonical_authorization(s.authorization);
        if (s.edit_authorization_document) {
            built.authorization_document =
                s.edit_authorization_document(built.authorization_document);
        }
        if (s.fill_authorization) {
            s.feed.authorization = base64_encode(as_bytes(built.authorization_document));
        }
        if (s.fill_authorization_signature) {
            const MinisignSigner& signer = s.authorization_signer ? *s.authorization_signer : root;
            s.feed.authorization_signature = signer.sign_base64(
                as_bytes(built.authorization_document), s.authorization_signature);
        }
        built.feed_document = canonical_feed(s.feed);
        if (s.edit_feed_document) {
            built.feed_document = s.edit_feed_document(built.feed_document);
        }
        built.envelope.feed = base64_encode(as_bytes(built.feed_document));
        if (s.fill_feed_signature) {
            const MinisignSigner& signer = s.feed_signer ? *s.feed_signer : online;
            built.envelope.signature =
                signer.sign_base64(as_bytes(built.feed_document), s.feed_signature);
        }
        return built;
    }

    records::Envelope envelope(const FeedRecipe& s) const { return build(s).envelope; }

private:
    std::string m_root_key;
};

// Replaces the first occurrence of `from` in a document text.
inline TextEdit replace_once(std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](std::string text) {
        const auto at = text.find(from);
        if (at == std::string::npos) {
            throw std::logic_error("test edit does not apply: " + from);
        }
        text.replace(at, from.size(), to);
        return text;
    };
}

} // namespace orvane::update::testing
