/*
 * Reads the names in the cache root and, for each folder whose name exact_lower_uuid accepts,
 * keeps the entries that classify_cache_file_name accepts and pairs each with the identity read
 * from disk. classify_cache_file_name strips an optional partial suffix and checks the extension
 * against the four courseware types. It then reads the stem either as a quarantined copy (prefix,
 * version UUID, dash, second UUID) or as a bare version UUID. Any storage error ends the scan with
 * that error, while names that don't fit are skipped.
 */
#include "courseware/cache_scan.h"

#include "courseware/cache_layout.h"
#include "platform/path_text.h"
#include "storage/protected_path.h"

#include <algorithm>
#include <array>

namespace orvane::courseware {
namespace {

constexpr std::array<std::string_view, 4> k_extensions = {"ppt", "pptx", "doc", "docx"};
// Length of a UUID in its 8-4-4-4-12 text form, used to find the dash that separates the two UUIDs
// of a quarantined name.
constexpr std::size_t k_uuid_text_length = 36;
// "quarantine-" + versionId + "-" + a second UUID.
constexpr std::size_t k_quarantine_dash = 11 + k_uuid_text_length;

// A name counts only when platform::path_text yields a value for it; folder and file names both
// pass this before any parsing.
bool is_valid_name(std::string_view name) {
    return platform::path_text(std::string(name)).has_value();
}

} // namespace

std::optional<CacheFileName> classify_cache_file_name(std::string_view name) {
    if (!is_valid_name(name)) {
        return std::nullopt;
    }
    CacheFileName result;
    constexpr std::string_view partial_suffix = k_partial_suffix;
    // The partial suffix is stripped first so the extension check below sees the real type: a
    // partial pptx still yields extension pptx, with partial set.
    if (name.ends_with(partial_suffix)) {
        result.partial = true;
        name.remove_suffix(partial_suffix.size());
    }
    // rfind takes the last dot, so only the final extension is tested, and a name with no dot at
    // all does not fit.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view extension = name.substr(dot + 1);
    if (std::find(k_extensions.begin(), k_extensions.end(), extension) == k_extensions.end()) {
        return std::nullopt;
    }
    result.extension = std::string(extension);
    const std::string_view stem = name.substr(0, dot);
    constexpr std::string_view quarantine_prefix = k_quarantine_prefix;
    if (stem.starts_with(quarantine_prefix)) {
        // A quarantined copy is a whole earlier file; a partial one never gets that name.
        if (result.partial || stem.size() < k_quarantine_dash + 1 ||
            stem[k_quarantine_dash] != '-') {
            return std::nullopt;
        }
        // The size test above keeps the dash index in range. Both halves are parsed, and then the
        // text after the prefix must equal the UUIDs' own to_string output, so any other spelling
        // that parse accepts, or extra text after the second UUID, is rejected.
        const auto version = Uuid::parse(stem.substr(quarantine_prefix.size(), k_uuid_text_length));
        const auto copy = Uuid::parse(stem.substr(k_quarantine_dash + 1));
        if (!version || !copy ||
            stem.substr(quarantine_prefix.size()) !=
                version->to_string() + "-" + copy->to_string()) {
            return std::nullopt;
        }
        result.version_id = *version;
        result.quarantine = true;
        return result;
    }
    // Otherwise the whole stem must be one version UUID that exact_lower_uuid accepts. For a
    // quarantined copy, the second UUID is checked but not kept.
    const auto version = exact_lower_uuid(stem);
    if (!version) {
        return std::nullopt;
    }
    result.version_id = *version;
    return result;
}

Result<std::vector<ScannedFile>> scan_courseware_cache(std::string_view root_path) {
    auto root = storage::open_protected_root(root_path, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto root_names = storage::scan_protected_dir(*root);
    if (!root_names) {
        return std::unexpected(root_names.error());
    }
    std::vector<ScannedFile> files;
    for (const std::string& folder_name : *root_names) {
        if (!is_valid_name(folder_name)) {
            continue;
        }
        // Root entries that are not publication folders are skipped, but failing to open or list a
        // publication folder fails the whole scan.
        const auto publication = exact_lower_uuid(folder_name);
        if (!publication) {
            continue;
        }
        auto folder = storage::open_protected_leaf(*root, folder_name);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        auto names = storage::scan_protected_dir(*folder);
        if (!names) {
            return std::unexpected(names.error());
        }
        for (const std::string& name : *names) {
            auto fits = classify_cache_file_name(name);
            if (!fits) {
                continue;
            }
            std::string path = storage::join_path(folder->path(), name);
            // An error here, for a name that did fit, discards every file found so far.
            auto identity = storage::read_protected_file_identity(*folder, path);
            if (!identity) {
                return std::unexpected(identity.error());
            }
            files.push_back(ScannedFile{
                .extension = std::move(fits->extension),
                .publication_id = *publication,
                .version_id = fits->version_id,
                .size = identity->size,
                .path = std::move(path),
                .last_write = identity->last_write_time,
                .identity = *identity,
                .partial = fits->partial,
                .quarantine = fits->quarantine,
            });
        }
    }
    return files;
}

} // namespace orvane::courseware
