// The pet's records: `Index`, the embedded image manifest, and `Asset`, one image it lists,
// with the reader of the manifest's asset array; and `SavedPosition`, the pet window's place.
// The manifest records refuse keys that are not their own, so a manifest with a stray member
// is not taken for one with the expected content; they are only read, nothing writes a
// manifest at run time.
#pragma once

#include "support/bytes.h"

#include "json/record.h"
#include <cstddef>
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

// Reads the value of the manifest's `assets` member at the reader's position: an array of
// Asset records, each read by the record rules; the array may be empty.
[[nodiscard]] bool read_pet_asset_list(json::Reader& reader, std::vector<Asset>& assets);

// One step of that read, inside the array opened by the caller (json::Reader::begin_array):
// reads the next Asset into `asset`, or clears `more` at the closing bracket. `first` is true
// before the first element.
[[nodiscard]] bool visit_pet_asset(json::Reader& reader, bool& first, bool& more, Asset& asset);

// The pet window's saved position, "pet-position.json". Drops keys that are not its own.
struct SavedPosition {
    std::int32_t x = 0; // outer left edge, screen pixels
    std::int32_t y = 0; // outer top edge, screen pixels

    friend bool operator==(const SavedPosition&, const SavedPosition&) = default;
};

constexpr auto describe_record(json::Tag<SavedPosition>) {
    using R = SavedPosition;
    return json::record<R>("SavedPosition", json::Extra::Drop, json::field("x", &R::x),
                           json::field("y", &R::y));
}

// Every JSON read bounds its input first: a position file above this is refused unread.
inline constexpr std::size_t k_saved_position_limit = 4096;

// Reads the whole position file, in object or [x, y] form; a file above the limit is refused
// as too large.
[[nodiscard]] json::ReadResult<SavedPosition> parse_saved_position(ByteView bytes);

// {"x":…,"y":…}
std::string write_saved_position(const SavedPosition& position);

} // namespace orvane::records
