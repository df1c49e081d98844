#include "records/cache_index.h"

namespace orvane::records {

json::ReadResult<CacheIndex> parse_cache_index(ByteView bytes) {
    return json::read_document<CacheIndex>(bytes);
}

std::string write_cache_index(const CacheIndex& index) {
    return json::write_indented(index);
}

} // namespace orvane::records
