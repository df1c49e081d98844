/*
 * Lists and opens the files of the emergency catalog's grants. Both commands read the catalog,
 * check the files on disk inside run_blocking_step, then read the catalog again. They use a result
 * only when the second read has the same generation, so a grant that changed during the slow check
 * is not acted on. Listing verifies without a forced re-hash and keeps only grants equal to the
 * ones it verified. Opening first asks the optional online check, needs the exact publication and
 * version, re-hashes in full and hands the path to the shell.
 */
#include "courseware/emergency_commands.h"

#include "classroom/credential_texts.h"
#include "courseware/blocking_step.h"
#include "courseware/cache_layout.h"
#include "courseware/cache_recovery.h"
#include "platform/path_text.h"
#include "storage/protected_path.h"
#include "storage/verification_state.h"

#include "json/writer.h"
#include <algorithm>
#include <map>

namespace orvane::courseware {
namespace {

using records::Grant;

// The online check's failures that mean "the service cannot be reached": the open goes on.
constexpr std::string_view k_offline_codes[] = {"NATIVE_API_TIMEOUT", "NATIVE_API_RESPONSE_ERROR",
                                                "NATIVE_API_NETWORK_ERROR"};

// Only an exact match with one of the three codes counts; any other text, including an empty one,
// is a real failure.
bool is_offline_failure(std::string_view text) {
    for (const std::string_view code : k_offline_codes) {
        if (text == code) {
            return true;
        }
    }
    return false;
}

} // namespace

// Builds the JSON by hand: only the name goes through json::append_quoted, while ids and numbers
// are written as they are. With no files the result is {"checkedAt":N,"expiresAt":M,"files":[]}.
std::string serialize_emergency_catalog_view(const EmergencyCatalogView& view) {
    std::string text = "{\"checkedAt\":" + std::to_string(view.checked_at) +
                       ",\"expiresAt\":" + std::to_string(view.expires_at) + ",\"files\":[";
    for (std::size_t i = 0; i < view.files.size(); ++i) {
        const EmergencyFile& file = view.files[i];
        // Every object after the first is preceded by a comma.
        text += i ? ",{" : "{";
        text += "\"publicationId\":\"" + file.publication_id.to_string() + "\",\"versionId\":\"" +
                file.version_id.to_string() + "\",\"name\":";
        json::append_quoted(text, file.name);
        text += ",\"sizeBytes\":" + std::to_string(file.size_bytes) + "}";
    }
    return text + "]}";
}

// The path is <folder>/<publication id>/<version id>.<type>, where the type comes from the
// original name. The publication folder is opened with open_existing, so nothing is created. Open
// errors pass through as they are.
Result<std::string> verify_emergency_file(const std::string& folder, const Grant& grant,
                                          bool force_rehash) {
    const auto type = classify_courseware_file(grant.original_name);
    if (!type) {
        return fail(k_code_file_unavailable);
    }
    const std::string publication_folder =
        storage::join_path(folder, grant.publication_id.to_string());
    const std::string path =
        storage::join_path(publication_folder, grant.version_id.to_string() + "." + *type);
    auto root = storage::open_protected_root(publication_folder, storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto file = storage::open_protected_file(*root, path, {});
    if (!file) {
        return std::unexpected(file.error());
    }
    auto outcome =
        storage::verify_cached_file(file->get(), path, grant.size_bytes, grant.sha256,
                                    force_rehash ? storage::Rehash::yes : storage::Rehash::no);
    // Any outcome other than Verified, and a failed verification call, both become
    // k_code_file_unavailable.
    if (!outcome || *outcome != storage::VerificationOutcome::Verified) {
        return fail(k_code_file_unavailable);
    }
    return path;
}

Result<EmergencyCatalogView> read_emergency_courseware(EmergencyCommandContext& context) {
    auto first = read_emergency_catalog(context.emergency);
    if (!first) {
        return std::unexpected(first.error());
    }
    using Kept = std::map<Uuid::Octets, Grant>;
    // Keyed by publication. insert_or_assign means that when two grants share a publication, the
    // later verified one replaces the earlier.
    auto kept = run_blocking_step(k_code_files_unavailable, [&]() -> Result<Kept> {
        Kept verified;
        for (const Grant& grant : first->catalog.grants) {
            // A grant whose file fails to verify is left out of the view rather than failing the
            // listing.
            if (verify_emergency_file(context.folder, grant, false)) {
                verified.insert_or_assign(grant.publication_id.octets(), grant);
            }
        }
        return verified;
    });
    if (!kept) {
        return std::unexpected(kept.error());
    }
    auto second = read_emergency_catalog(context.emergency);
    if (!second) {
        return std::unexpected(second.error());
    }
    // A catalog rewritten while the files were checked invalidates the whole listing.
    if (second->generation != first->generation) {
        return fail(classroom::k_code_identity_changed);
    }
    EmergencyCatalogView view;
    view.checked_at = second->catalog.checked_at;
    // expires_at is derived from the second read's checked_at, not the first.
    view.expires_at = second->catalog.checked_at + k_authorization_lifetime;
    for (const Grant& grant : second->catalog.grants) {
        const auto found = kept->find(grant.publication_id.octets());
        // Only a grant equal in full to the one verified is listed. A grant replaced under the
        // same publication between the reads is dropped.
        if (found == kept->end() || !(found->second == grant)) {
            continue;
        }
        view.files.push_back(
            {grant.publication_id, grant.version_id, grant.original_name, grant.size_bytes});
    }
    return view;
}

Result<void> open_emergency_courseware(EmergencyCommandContext& context, const Uuid& publication,
                                       const Uuid& version) {
    if (context.online_check) {
        const auto checked = context.online_check(context.limit);
        // A timeout (empty), a success, or one of the offline codes lets the open go on. Any other
        // failure is returned before the catalog is read.
        if (checked && !*checked && !is_offline_failure(checked->error().text)) {
            return std::unexpected(checked->error());
        }
    }
    auto first = read_emergency_catalog(context.emergency);
    if (!first) {
        return std::unexpected(first.error());
    }
    std::optional<Grant> grant;
    // The first grant matching both ids is used.
    for (const Grant& candidate : first->catalog.grants) {
        if (candidate.publication_id == publication && candidate.version_id == version) {
            grant = candidate;
            break;
        }
    }
    if (!grant) {
        return fail(k_code_file_not_authorized);
    }
    // Forced re-hash: the file is hashed in full at every open, whatever an earlier verification
    // recorded.
    auto path = run_blocking_step(k_code_file_unavailable, [&] {
        return verify_emergency_file(context.folder, *grant, true);
    });
    if (!path) {
        return std::unexpected(path.error());
    }
    auto second = read_emergency_catalog(context.emergency);
    if (!second) {
        return std::unexpected(second.error());
    }
    // Both the generation and the exact grant must match the first read. A revoked or replaced
    // grant gives k_code_file_not_authorized even though the file verified.
    const bool still_granted =
        second->generation == first->generation &&
        std::ranges::any_of(second->catalog.grants, [&](const Grant& g) { return g == *grant; });
    if (!still_granted) {
        return fail(k_code_file_not_authorized);
    }
    // The path is converted with path_text_lossy. A shell failure gives k_code_open_failed.
    if (!context.shell.open_with_default_app(platform::path_text_lossy(*path))) {
        return fail(k_code_open_failed);
    }
    return {};
}

} // namespace orvane::courseware
