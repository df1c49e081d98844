// The three signed documents of the update feed: the envelope ("latest.json"), the Feed that
// the online key signs and the Authorization that the root key signs. Each is read with the
// record rules and then written again: only a document that equals its own compact writing
// followed by one line feed is accepted, so a signature covers one form of it only.
#pragma once

#include "records/update_documents.h"
#include "support/bytes.h"
#include "support/result.h"
#include "update/feed_encoding.h"

#include <cstdint>
#include <string>

namespace orvane::update {

// The envelope's size bound, tested before it is read.
inline constexpr std::size_t k_envelope_limit = 32768;

struct Feed {
    std::uint32_t schema = 0;
    std::string purpose;
    std::uint64_t sequence = 0;
    std::uint64_t published_at = 0;
    std::uint64_t expires_at = 0;
    std::string authorization;           // base64 of the Authorization document
    std::string authorization_signature; // base64 of the root key's signature text over it

    friend bool operator==(const Feed&, const Feed&) = default;
};

struct Authorization {
    std::uint32_t schema = 0;
    std::string purpose;
    std::string product;
    std::string channel;
    std::string target;
    std::uint64_t release_sequence = 0;
    std::uint64_t issued_at = 0;
    std::string version;
    records::Installer installer;
    records::Authority freshness;

    friend bool operator==(const Authorization&, const Authorization&) = default;
};

// The canonical bytes of each document: its compact writing and one line feed.
std::string canonical_envelope(const records::Envelope& envelope);
std::string canonical_feed(const Feed& feed);
std::string canonical_authorization(const Authorization& authorization);

// "latest.json": "NSIS_FEED_SIZE" (not 1 to 32768 bytes), "NSIS_FEED_DOCUMENT_INVALID" or
// "NSIS_FEED_NONCANONICAL". The two base64 texts are not decoded here.
[[nodiscard]] Result<records::Envelope> check_canonical_json(ByteView bytes);

// A decoded Feed document (already bounded by its base64 rule): "NSIS_FEED_DOCUMENT_INVALID" or
// "NSIS_FEED_NONCANONICAL".
[[nodiscard]] Result<Feed> deserialize_feed(ByteView bytes);

// An Authorization document: "NSIS_FEED_SIZE" (not 1 to 8192 bytes),
// "NSIS_FEED_DOCUMENT_INVALID" or "NSIS_FEED_NONCANONICAL".
[[nodiscard]] Result<Authorization> deserialize_authorization(ByteView bytes);

} // namespace orvane::update
