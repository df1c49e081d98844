/*
 * Ties the catalog to the generic reader and compact writer; its key rules live in the
 * descriptions.
 */
#include "records/emergency_catalog.h"

namespace orvane::records {

json::ReadResult<Catalog> parse_emergency_catalog(ByteView bytes) {
    return json::read_document<Catalog>(bytes);
}

std::string write_emergency_catalog(const Catalog& catalog) {
    return json::write_compact(catalog);
}

} // namespace orvane::records
