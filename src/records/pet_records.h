// The records of the native pet image manifest: `Index`, the embedded document, and `Asset`,
// one image it lists. Both refuse keys that are not their own, so a manifest with a stray
// member is not taken for one with the expected content. They are only read: nothing writes
// a manifest at run time.
#pragma once

#include "json/record.h"
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::records {

struct Asset {
    std::string sha256; // lower-case hexadecimal SHA-256 of the image file
    std::string file;   // the name the update host serves it under
    std::uint64_t bytes = 0;
    std::string mime;

    friend bool operator==(const Asset&, const Asset&) = default;
};

constexpr auto describe_record(json::Tag<Asset>) {
    using R = Asset;
    return json::record<R>("Asset", json::Extra::Refuse, json::field("sha256", &R::sha256),
                           json::field("file", &R::file), json::field("bytes", &R::bytes),
                           json::field("mime", &R::mime));
}

struct Index {
    std::uint8_t version = 0;
    std::vector<Asset> assets; // in the document's order

    friend bool operator==(const Index&, const Index&) = default;
};

constexpr auto describe_record(json::Tag<Index>) {
    using R = Index;
    return json::record<R>("Index", json::Extra::Refuse, json::field("version", &R::version),
                           json::field("assets", &R::assets));
}

} // namespace orvane::records
