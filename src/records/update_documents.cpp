/*
 * Reading and appending an Envelope, both handed to the generic JSON record code through the
 * Envelope's description.
 */
#include "records/update_documents.h"

namespace orvane::records {

bool deserialize_envelope(json::Reader& reader, Envelope& out) {
    return json::read_at(reader, out);
}

void serialize_feed_envelope(std::string& out, const Envelope& envelope) {
    json::append_json(out, envelope);
}

} // namespace orvane::records
