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

} // namespace orvane::records

// The manifest's index and each of its assets are JSON objects; their array form is refused.
template <>
inline constexpr bool orvane::json::k_object_form_only<orvane::records::Asset> = true;

namespace orvane::records {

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

} // namespace orvane::records

template <>
inline constexpr bool orvane::json::k_object_form_only<orvane::records::Index> = true;

namespace orvane::records {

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

// The pet page's pointer drag requests. Page coordinates take any JSON number; `sequence` and
// `frame` only integers (1e3 is a float and refused). Other keys are dropped; a missing key
// names the first one missing in declared order.
struct Begin {
    std::string session_id;
    std::string scope;
    double client_x = 0;
    double client_y = 0;
    double viewport_width = 0;
    double viewport_height = 0;
};

constexpr auto describe_record(json::Tag<Begin>) {
    using R = Begin;
    return json::record<R>("Begin", json::Extra::Drop, json::field("sessionId", &R::session_id),
                           json::field("scope", &R::scope), json::field("clientX", &R::client_x),
                           json::field("clientY", &R::client_y),
                           json::field("viewportWidth", &R::viewport_width),
                           json::field("viewportHeight", &R::viewport_height));
}

struct Move {
    std::string session_id;
    std::string scope;
    std::uint64_t sequence = 0;
    std::uint64_t frame = 0;
    double client_x = 0;
    double client_y = 0;
    double viewport_width = 0;
    double viewport_height = 0;
};

constexpr auto describe_record(json::Tag<Move>) {
    using R = Move;
    return json::record<R>("Move", json::Extra::Drop, json::field("sessionId", &R::session_id),
                           json::field("scope", &R::scope), json::field("sequence", &R::sequence),
                           json::field("frame", &R::frame), json::field("clientX", &R::client_x),
                           json::field("clientY", &R::client_y),
                           json::field("viewportWidth", &R::viewport_width),
                           json::field("viewportHeight", &R::viewport_height));
}

struct End {
    std::string session_id;
    std::string scope;
    std::uint64_t sequence = 0;
};

constexpr auto describe_record(json::Tag<End>) {
    using R = End;
    return json::record<R>("End", json::Extra::Drop, json::field("sessionId", &R::session_id),
                           json::field("scope", &R::scope), json::field("sequence", &R::sequence));
}

// The answer to a begin or a move: {"frame":…,"rebased":…}.
struct DragFrame {
    std::uint64_t frame = 0;
    bool rebased = false;
    friend bool operator==(const DragFrame&, const DragFrame&) = default;
};

constexpr auto describe_record(json::Tag<DragFrame>) {
    using R = DragFrame;
    return json::record<R>("DragFrame", json::Extra::Drop, json::field("frame", &R::frame),
                           json::field("rebased", &R::rebased));
}

std::string serialize_drag_frame(const DragFrame& frame);

} // namespace orvane::records
