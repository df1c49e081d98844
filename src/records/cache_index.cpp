#include "records/cache_index.h"

#include "json/writer.h"

namespace orvane::records {

json::ReadResult<CacheIndex> parse_cache_index(ByteView bytes) {
    return json::read_document<CacheIndex>(bytes);
}

std::string write_cache_index(const CacheIndex& index) {
    std::string text;
    write_cache_index_in_slices(index, SIZE_MAX, [&](std::string_view slice) {
        text += slice;
        return true;
    });
    return text;
}

bool write_cache_index_in_slices(const CacheIndex& index, std::size_t slice_bytes,
                                 const std::function<bool(std::string_view)>& sink) {
    // The writer's indented form of the whole index, one entry at a time: each entry is written
    // at the top level and moved two levels in (its strings are escaped, so every line break
    // in it is the layout's own).
    std::string out = "{\n  \"schema\": " + std::to_string(index.schema) + ",\n  \"entries\": {";
    if (index.entries.empty()) {
        out += "}\n}";
        return sink(out);
    }
    std::string entry_text;
    bool first = true;
    for (const auto& [key, entry] : index.entries) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        json::append_quoted(out, key);
        out += ": ";
        entry_text.clear();
        json::append_json(entry_text, entry, json::Layout::Indented);
        std::size_t from = 0;
        for (std::size_t at = entry_text.find('\n'); at != std::string::npos;
             from = at + 1, at = entry_text.find('\n', from)) {
            out.append(entry_text, from, at + 1 - from);
            out.append(4, ' ');
        }
        out.append(entry_text, from);
        if (out.size() >= slice_bytes) {
            if (!sink(out)) {
                return false;
            }
            out.clear();
        }
    }
    out += "\n  }\n}";
    return sink(out);
}

} // namespace orvane::records
