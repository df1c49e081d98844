/*
 * Validates a manifest document in stages. It bounds the text size before parsing, then checks the
 * version and entry count, then each entry's form, a running byte total and hash uniqueness,
 * stopping at the first broken rule.
 */
#include "pet/pet_asset_manifest.h"

#include "json/record.h"
#include <set>
#include <string>

namespace orvane::pet {
namespace {

// The file name must be exactly the hash followed by ".webp", so the cache name and the download
// address both come from the hash alone.
bool entry_obeys_rules(const records::Asset& asset) {
    return is_lower_hex_sha256(asset.sha256) && asset.file == asset.sha256 + ".webp" &&
           asset.bytes >= k_min_asset_bytes && asset.bytes <= k_max_asset_bytes &&
           asset.mime == k_asset_mime;
}

} // namespace

bool is_lower_hex_sha256(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Result<std::vector<records::Asset>> check_pet_asset_manifest(std::string_view text) {
    // Bounding the text first means an oversized document is never parsed.
    if (text.size() > k_max_manifest_text_bytes) {
        return fail(k_manifest_invalid_text);
    }
    auto index = json::read_document<records::Index>(text);
    if (!index) {
        return fail(k_manifest_invalid_text);
    }
    if (index->version != k_manifest_version || index->assets.empty() ||
        index->assets.size() > k_max_manifest_entries) {
        return fail(k_manifest_version_or_count_text);
    }
    // This total cannot overflow: at most 4096 entries of 8 MiB each is 32 GiB.
    std::uint64_t total = 0;
    std::set<std::string_view> seen;
    for (const auto& asset : index->assets) {
        if (!entry_obeys_rules(asset)) {
            return fail(k_manifest_entry_invalid_text);
        }
        // Checked before the hash is recorded: a repeat that also passes the bound reports
        // the bound.
        total += asset.bytes;
        if (total > k_max_manifest_total_bytes) {
            return fail(k_manifest_total_too_large_text);
        }
        if (!seen.insert(asset.sha256).second) {
            return fail(k_manifest_duplicate_text);
        }
    }
    return std::move(index->assets);
}

} // namespace orvane::pet
