/*
 * Prepares the on-disk slot a download writes into. prepare_download_slot opens or creates the
 * publication folder. A final file that rehashes correctly yields SlotReady; one that does not is
 * renamed aside by quarantine_cached_file, and then the partial file is opened or created. The
 * partial's current length becomes the resume offset, and a partial longer than the request is
 * deleted and recreated empty.
 */
#include "courseware/download_slot.h"

#include "courseware/cache_layout.h"
#include "platform/path_text.h"
#include "storage/protected_path.h"
#include "storage/verification_state.h"

namespace orvane::courseware {
namespace {

// Write access, created when absent, so a missing partial file starts at length 0.
constexpr storage::FileOpen k_partial_open{storage::Access::write, storage::Creation::create};

} // namespace

Result<std::string> quarantine_cached_file(const storage::ProtectedRoot& folder, int fd,
                                           std::string_view final_path,
                                           const records::DownloadRequest& request) {
    const auto type = classify_courseware_file(request.original_name);
    if (!type) {
        return fail(k_text_unsupported_type);
    }
    const auto folder_path = parent_folder(final_path);
    if (!folder_path) {
        return fail(storage::k_text_entry_path_invalid);
    }
    // Uses the shape that classify_cache_file_name reads as a quarantined copy. The fresh v4 UUID
    // keeps repeated quarantines of one version apart, and Replace::no refuses to overwrite an
    // existing name.
    const std::string name = std::string(k_quarantine_prefix) + request.version_id.to_string() +
                             "-" + Uuid::new_v4().to_string() + "." + *type;
    std::string target = storage::join_path(*folder_path, name);
    if (auto moved =
            storage::rename_in_protected_root(folder, fd, final_path, target, storage::Replace::no);
        !moved) {
        return std::unexpected(moved.error());
    }
    // The moved path comes back as lossy text, which becomes preserved_path in the download's
    // result.
    return platform::path_text_lossy(target);
}

Result<DownloadSlot> prepare_download_slot(const records::DownloadRequest& request,
                                           std::string_view final_path,
                                           std::string_view partial_path, const Clock& clock) {
    const auto folder_path = parent_folder(final_path);
    if (!folder_path) {
        return fail(storage::k_text_entry_path_invalid);
    }
    auto folder = storage::open_protected_root(*folder_path, storage::Creation::create);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    std::optional<std::string> preserved;
    auto final_exists = storage::protected_entry_exists(*folder, final_path);
    if (!final_exists) {
        return std::unexpected(final_exists.error());
    }
    if (*final_exists) {
        auto complete = storage::open_protected_file(*folder, final_path, {});
        if (!complete) {
            return std::unexpected(complete.error());
        }
        records::CacheEntry entry = entry_for_request(request, final_path, clock);
        // Always hashed: a remembered check says nothing of what the download is about to
        // trust without a transfer.
        auto outcome = storage::verify_cached_file(complete->get(), final_path, entry.size_bytes,
                                                   entry.sha256, storage::Rehash::yes);
        if (!outcome) {
            return std::unexpected(outcome.error());
        }
        // A verified file returns at once, and no partial file is opened.
        if (*outcome == storage::VerificationOutcome::Verified) {
            return SlotReady{std::move(entry)};
        }
        // A final file that fails the check is moved aside rather than deleted, and its new path
        // is kept for the result.
        auto moved = quarantine_cached_file(*folder, complete->get(), final_path, request);
        if (!moved) {
            return std::unexpected(moved.error());
        }
        preserved = std::move(*moved);
    }

    auto partial = storage::open_protected_file(*folder, partial_path, k_partial_open);
    if (!partial) {
        return std::unexpected(partial.error());
    }
    auto identity = storage::check_file_identity(partial->get());
    if (!identity) {
        return std::unexpected(identity.error());
    }
    // A partial longer than the expected size cannot be resumed, so it is deleted and reopened
    // empty: 1200 bytes for a 1000-byte request gives offset 0.
    if (identity->size > request.size_bytes) {
        if (auto deleted =
                storage::delete_protected_file(*folder, std::move(*partial), partial_path);
            !deleted) {
            return std::unexpected(deleted.error());
        }
        partial = storage::open_protected_file(*folder, partial_path, k_partial_open);
        if (!partial) {
            return std::unexpected(partial.error());
        }
        identity = storage::check_file_identity(partial->get());
        if (!identity) {
            return std::unexpected(identity.error());
        }
    }
    SlotPartial slot;
    slot.folder = std::move(*folder);
    slot.file = std::move(*partial);
    // The offset is the partial's length, so 300 bytes held of 1000 makes the next request ask for
    // bytes=300-.
    slot.offset = identity->size;
    slot.preserved_path = std::move(preserved);
    return slot;
}

} // namespace orvane::courseware
