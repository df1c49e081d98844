// A courseware cache in a real temporary folder: versions written as the download leaves them,
// their index entries, and the paths the cache uses.
#pragma once

#include "courseware/cache_layout.h"
#include "records/cache_index.h"
#include "records/command_records.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <string>

namespace orvane::courseware::testing {

using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// The parse result is dereferenced without a check, so this is only for literal ids that are known
// to parse.
inline Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

class CacheFixture {
public:
    // The courseware folder is created inside the temporary folder at construction, so root_path
    // exists before any test writes to it.
    CacheFixture() { std::filesystem::create_directories(root_path()); }

    std::filesystem::path root_path() const { return m_temp.path() / "courseware"; }
    std::string root() const { return root_path().string(); }
    const TempDir& temp() const { return m_temp; }

    records::DownloadRequest request(const Uuid& publication, const Uuid& version,
                                     std::string_view content,
                                     std::string name = "课件.pptx") const {
        records::DownloadRequest request;
        request.publication_id = publication;
        request.version_id = version;
        request.original_name = std::move(name);
        // Hash and size are taken from `content`, so a file written with the same content matches
        // the request exactly.
        request.sha256 = sha256_hex(as_bytes(content));
        request.size_bytes = content.size();
        return request;
    }

    // The complete file of the request with `content`, and its entry.
    records::CacheEntry cache_version(const records::DownloadRequest& request,
                                      std::string_view content) const {
        // The path lookup is dereferenced without a check. The final file is written directly,
        // with no partial step before it.
        const auto paths = *courseware_cache_paths(root(), request);
        std::filesystem::create_directories(paths.folder);
        write_file(paths.final_path, content);
        records::CacheEntry entry;
        entry.publication_id = request.publication_id;
        entry.version_id = request.version_id;
        entry.original_name = request.original_name;
        entry.sha256 = request.sha256;
        entry.size_bytes = request.size_bytes;
        entry.local_path = paths.final_path;
        // Every entry gets the same downloaded_at text; tests that need to tell saves or entries
        // apart overwrite it.
        entry.downloaded_at = "1700000000";
        return entry;
    }

    // The index text is written straight to `name` under the root with write_file, not through
    // save_courseware_index, so tests can plant backups, damaged files or replacements.
    void write_index(const records::CacheIndex& index, const char* name = "index.json") const {
        write_file(root_path() / name, records::write_cache_index(index));
    }

private:
    TempDir m_temp;
};

// The entries are keyed by each version id's string in schema 1. Since emplace keeps the first of
// two entries with the same id, the later one is ignored.
inline records::CacheIndex index_of(std::initializer_list<records::CacheEntry> entries) {
    records::CacheIndex index;
    index.schema = 1;
    for (const auto& entry : entries) {
        index.entries.emplace(entry.version_id.to_string(), entry);
    }
    return index;
}

} // namespace orvane::courseware::testing
