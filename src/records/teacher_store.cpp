/*
 * Reads the teacher courseware index under its own size bound, reads one version entry from a
 * generic value, and writes entries and the index through the record descriptions.
 */
#include "records/teacher_store.h"

#include <fmt/format.h>

namespace orvane::records::teacher_store {

json::ReadResult<Index> parse_teacher_courseware_index(ByteView bytes) {
    // Checked before any parsing, so an oversized index is refused unread and its failure carries
    // no position.
    if (bytes.size() > k_index_limit) {
        return std::unexpected(
            json::Failure{json::Fault::InputTooLarge,
                          fmt::format("{} bytes, at most {} expected", bytes.size(), k_index_limit),
                          std::nullopt});
    }
    return json::read_document<Index>(bytes);
}

json::ReadResult<Entry> read_teacher_version_entry_value(const json::Value& value) {
    return json::read_from_value<Entry>(value);
}

// The keys are named here, not taken from Entry's description, so renaming a field there leaves
// this value unchanged.
json::Value build_teacher_file_value(const Entry& entry) {
    return json::Value(json::Object{
        {"id", entry.id},
        {"number", entry.number},
        {"originalName", entry.original_name},
        {"sha256", entry.sha256},
        {"sizeBytes", entry.size_bytes},
    });
}

void serialize_courseware_version(std::string& out, const Entry& entry) {
    json::append_json(out, entry);
}

std::string write_teacher_courseware_index(const Index& index) {
    return json::write_compact(index);
}

} // namespace orvane::records::teacher_store
