/*
 * Binds the Feed and Authorization structs to their JSON keys and reads each signed document in
 * one fixed form. A document is read with json::read_document under these descriptions, then
 * written back with json::write_compact plus a line feed. That text is compared byte for byte with
 * the input, so only one byte string per set of values can pass. The envelope and Authorization
 * entry points bound the size first; the Feed entry point relies on the base64 limit its bytes
 * were decoded under.
 */
#include "update/feed_documents.h"

#include "update/feed_codes.h"

#include "json/record.h"

namespace orvane::update {

// Both documents refuse keys that are not their own; their nested Installer and Authority do
// too, by their own descriptions.
constexpr auto describe_record(json::Tag<Feed>) {
    // Each key is paired with its member pointer, and any key not listed here makes the read fail
    // rather than being skipped.
    return json::record<Feed>(
        "Feed", json::Extra::Refuse, json::field("schema", &Feed::schema),
        json::field("purpose", &Feed::purpose), json::field("sequence", &Feed::sequence),
        json::field("published_at", &Feed::published_at),
        json::field("expires_at", &Feed::expires_at),
        json::field("authorization", &Feed::authorization),
        json::field("authorization_signature", &Feed::authorization_signature));
}

constexpr auto describe_record(json::Tag<Authorization>) {
    return json::record<Authorization>(
        "Authorization", json::Extra::Refuse, json::field("schema", &Authorization::schema),
        json::field("purpose", &Authorization::purpose),
        json::field("product", &Authorization::product),
        json::field("channel", &Authorization::channel),
        json::field("target", &Authorization::target),
        json::field("release_sequence", &Authorization::release_sequence),
        json::field("issued_at", &Authorization::issued_at),
        json::field("version", &Authorization::version),
        json::field("installer", &Authorization::installer),
        json::field("freshness", &Authorization::freshness));
}

namespace {

template <class Document>
std::string canonical(const Document& document) {
    // The writer's compact form defines the canonical one, so its choices of key order, spacing
    // and escaping are the only ones accepted.
    std::string text = json::write_compact(document);
    // The line feed is part of the canonical form, so input without it, or ending in a carriage
    // return and line feed, differs from this text and is refused.
    text.push_back('\n');
    return text;
}

// Reading comes first, so a document that fails both the reading and the canonical form
// reports the reading.
template <class Document>
Result<Document> read_canonical(ByteView bytes) {
    auto document = json::read_document<Document>(bytes);
    if (!document) {
        return fail_code(k_feed_document_invalid);
    }
    // Byte comparison: extra whitespace, reordered keys, other escapes or other number spellings
    // all make the texts differ and give the non-canonical code.
    if (canonical(*document) != as_text(bytes)) {
        return fail_code(k_feed_noncanonical);
    }
    return std::move(*document);
}

} // namespace

std::string canonical_envelope(const records::Envelope& envelope) {
    return canonical(envelope);
}

std::string canonical_feed(const Feed& feed) {
    return canonical(feed);
}

std::string canonical_authorization(const Authorization& authorization) {
    return canonical(authorization);
}

Result<records::Envelope> check_canonical_json(ByteView bytes) {
    // Empty input or more than 32768 bytes fails before any parsing; exactly 32768 bytes is still
    // read.
    if (bytes.empty() || bytes.size() > k_envelope_limit) {
        return fail_code(k_feed_size);
    }
    return read_canonical<records::Envelope>(bytes);
}

// No size test here, because verify_update_feed decodes these bytes from base64 under the
// 16384-byte document limit first.
Result<Feed> deserialize_feed(ByteView bytes) {
    return read_canonical<Feed>(bytes);
}

Result<Authorization> deserialize_authorization(ByteView bytes) {
    // The 8192-byte bound equals the base64 limit verify_update_feed already decoded under, so on
    // that path it never fails; direct callers are held to it too.
    if (bytes.empty() || bytes.size() > k_authorization_document_limit) {
        return fail_code(k_feed_size);
    }
    return read_canonical<Authorization>(bytes);
}

} // namespace orvane::update
