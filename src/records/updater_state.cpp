/*
 * Whole-file readers of the three updater state records and the watermark's writer; each hands its
 * record to the generic JSON code, which applies the record's own description.
 */
#include "records/updater_state.h"

namespace orvane::records {

json::ReadResult<Watermark> parse_freshness_watermark(ByteView bytes) {
    return json::read_document<Watermark>(bytes);
}

json::ReadResult<Pending> parse_pending_update(ByteView bytes) {
    return json::read_document<Pending>(bytes);
}

json::ReadResult<InstallationReceipt> parse_installation_receipt(ByteView bytes) {
    return json::read_document<InstallationReceipt>(bytes);
}

void serialize_freshness_watermark(std::string& out, const Watermark& watermark) {
    json::append_json(out, watermark);
}

} // namespace orvane::records
