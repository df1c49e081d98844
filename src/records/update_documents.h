// The records the signed update feed carries: the Envelope of "latest.json" (the Feed document
// in base64 and its signature), and the Installer and Authority of the Authorization document.
// They only carry the texts and numbers; what they mean for an update is the feed's business.
// All three refuse keys that are not their own.
#pragma once

#include "json/record.h"
#include <cstdint>
#include <string>

namespace orvane::records {

struct Envelope {
    std::string feed;      // the Feed document, base64
    std::string signature; // the signature text over the decoded Feed document, base64

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

struct Installer {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string signature; // the package's signature text, base64

    friend bool operator==(const Installer&, const Installer&) = default;
};

struct Authority {
    std::string public_key; // the key that signs Feed documents: a public-key text, base64
    std::uint64_t max_lifetime = 0;

    friend bool operator==(const Authority&, const Authority&) = default;
};

constexpr auto describe_record(json::Tag<Envelope>) {
    return json::record<Envelope>("Envelope", json::Extra::Refuse,
                                  json::field("feed", &Envelope::feed),
                                  json::field("signature", &Envelope::signature));
}

constexpr auto describe_record(json::Tag<Installer>) {
    return json::record<Installer>(
        "Installer", json::Extra::Refuse, json::field("url", &Installer::url),
        json::field("sha256", &Installer::sha256), json::field("size", &Installer::size),
        json::field("signature", &Installer::signature));
}

constexpr auto describe_record(json::Tag<Authority>) {
    return json::record<Authority>("Authority", json::Extra::Refuse,
                                   json::field("public_key", &Authority::public_key),
                                   json::field("max_lifetime", &Authority::max_lifetime));
}

// Reads one Envelope at the reader's position; whole-document callers check the end of the
// document themselves.
[[nodiscard]] bool deserialize_envelope(json::Reader& reader, Envelope& out);

// Appends the written form {"feed":…,"signature":…}.
void serialize_feed_envelope(std::string& out, const Envelope& envelope);

} // namespace orvane::records
