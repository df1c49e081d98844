/*
 * Reads the pet manifest's asset array one element at a time, and bounds, reads and writes the
 * saved position and drag answer through their descriptions.
 */
#include "records/pet_records.h"

#include <fmt/format.h>

namespace orvane::records {

bool read_pet_asset_list(json::Reader& reader, std::vector<Asset>& assets) {
    json::Token token;
    // Peeks without consuming, so a non-array is refused with the expected-type text naming what
    // was found.
    if (!reader.peek_token(token)) {
        return false;
    }
    if (token != json::Token::Array) {
        return json::detail::refuse_found(reader, json::Fault::InvalidType,
                                          json::Codec<std::vector<Asset>>::expected);
    }
    if (!reader.begin_array()) {
        return false;
    }
    // Cleared only once the array has opened; a failure midway leaves the assets read so far.
    assets.clear();
    bool first = true;
    for (;;) {
        bool more = false;
        Asset asset;
        if (!visit_pet_asset(reader, first, more, asset)) {
            return false;
        }
        if (!more) {
            return true;
        }
        assets.push_back(std::move(asset));
    }
}

bool visit_pet_asset(json::Reader& reader, bool& first, bool& more, Asset& asset) {
    if (!reader.next_element(first, more)) {
        return false;
    }
    // At the closing bracket nothing is read and the step succeeds, which ends the caller's loop.
    return !more || json::read_at(reader, asset);
}

json::ReadResult<SavedPosition> parse_saved_position(ByteView bytes) {
    // A 4097-byte file is refused as "4097 bytes, at most 4096 expected", with no position; 4096
    // bytes go on to the reader.
    if (bytes.size() > k_saved_position_limit) {
        return std::unexpected(json::Failure{
            json::Fault::InputTooLarge,
            fmt::format("{} bytes, at most {} expected", bytes.size(), k_saved_position_limit),
            std::nullopt});
    }
    return json::read_document<SavedPosition>(bytes);
}

std::string write_saved_position(const SavedPosition& position) {
    return json::write_compact(position);
}

std::string serialize_drag_frame(const DragFrame& frame) {
    return json::write_compact(frame);
}

} // namespace orvane::records
