#include "storage/student_cache_rebuild.h"

#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/protected_path.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_journal.h"
#include "storage/student_cache_write.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::storage {
namespace {

// The primary may be replaced after a recovery copy when it is damaged, or when it is the very
// file that was sealed with a key now lost for good. A file that merely does not open with the
// current key (another user's, even one put there after a loss) is never replaced.
bool is_replaceable(std::string_view code, const ProtectedRoot& root,
                    const platform::UserProtect& protect) {
    return is_corruption_code(code) ||
           (code == k_cache_decrypt_failed &&
            protect.sealed_with_lost_key(join_path(root.path(), k_primary_file_name)));
}

// A journal that conflicts with the primary or cannot be used would otherwise block the store
// for good. With the user's confirmation the journal is kept as a recovery copy and the store
// goes on from the primary's own document when that opens (written again, so a fresh commit
// record names it); only when the primary is damaged or absent does the store start empty,
// after a damaged primary has been kept too. A primary that is unreadable for a reason other
// than damage (sealed for another user, another schema) is never replaced.
Result<void> rebuild_over_journal(const ProtectedRoot& root, const platform::UserProtect& protect) {
    auto primary = read_student_cache_file(root, k_primary_file_name);
    if (!primary) {
        return std::unexpected(primary.error());
    }
    auto journal = read_student_cache_file(root, k_journal_file_name);
    if (!journal) {
        return std::unexpected(journal.error());
    }
    if (!*journal) {
        return fail(k_cache_read_failed); // it vanished since the load; nothing is changed
    }
    std::optional<std::string> kept_document;
    if (*primary) {
        auto opened = open_private_envelope(protect, **primary);
        if (opened) {
            auto stripped = strip_commit_record(*opened);
            secure_zero(*opened);
            if (!stripped) {
                return std::unexpected(stripped.error());
            }
            kept_document = std::move(*stripped);
        } else if (!is_replaceable(opened.error().text, root, protect)) {
            return fail(k_cache_recovery_not_allowed);
        }
    }
    const std::string_view document =
        kept_document ? std::string_view(*kept_document) : std::string_view(k_empty_student_cache);
    auto result = [&]() -> Result<void> {
        // Nothing is written unless the document can be sealed.
        if (auto trial = seal_private_envelope(protect, document); !trial) {
            return std::unexpected(trial.error());
        }
        std::optional<ByteView> previous;
        if (*primary) {
            previous = ByteView(**primary);
            if (!kept_document) {
                if (auto kept = backup_corrupt_primary(root, protect, **primary); !kept) {
                    return kept;
                }
            }
        }
        if (auto kept = backup_corrupt_primary(root, protect, **journal); !kept) {
            return kept;
        }
        return write_student_cache_document(root, protect, document, previous);
    }();
    if (kept_document) {
        secure_zero(*kept_document);
    }
    return result;
}

} // namespace

Result<void> rebuild_student_cache_impl(const ProtectedRoot& root,
                                        const platform::UserProtect& protect) {
    auto journal_exists = student_cache_file_exists(root, k_journal_file_name);
    if (!journal_exists) {
        return std::unexpected(journal_exists.error());
    }
    if (*journal_exists) {
        // The load itself repairs a damaged primary next to a valid journal.
        auto loaded = load_student_cache(root, protect);
        if (loaded) {
            return fail(k_cache_recovery_not_allowed);
        }
        if (loaded.error().text == k_cache_journal_conflict ||
            loaded.error().text == k_cache_journal_invalid) {
            return rebuild_over_journal(root, protect);
        }
        return std::unexpected(loaded.error());
    }

    // Held open from the read to the end of the recovery copy.
    auto fd = open_protected_file(root, join_path(root.path(), k_primary_file_name), {});
    if (!fd) {
        return fail(k_cache_read_failed);
    }
    auto bytes = read_cache_file_limited(fd->get(), k_max_sealed_file_size);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto opened = open_private_envelope(protect, *bytes);
    if (opened || !is_replaceable(opened.error().text, root, protect)) {
        return fail(k_cache_recovery_not_allowed);
    }
    // Nothing is written unless the empty document can be sealed afterwards.
    if (auto trial = seal_private_envelope(protect, k_empty_student_cache); !trial) {
        return std::unexpected(trial.error());
    }
    if (auto kept = write_recovery_backup(root, protect, new_recovery_file_name(), *bytes); !kept) {
        return kept;
    }
    fd->reset();
    return write_student_cache_document(root, protect, k_empty_student_cache, ByteView(*bytes));
}

} // namespace orvane::storage
