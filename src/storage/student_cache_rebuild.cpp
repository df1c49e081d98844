#include "storage/student_cache_rebuild.h"

#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/protected_path.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_journal.h"
#include "storage/student_cache_write.h"

#include <optional>

namespace orvane::storage {
namespace {

// A journal that conflicts with the primary or cannot be used would otherwise block the store
// for good: with the user's confirmation both files are kept as recovery copies and the store
// starts again empty.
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
    if (auto trial = seal_private_envelope(protect, k_empty_student_cache); !trial) {
        return std::unexpected(trial.error());
    }
    std::optional<ByteView> previous;
    if (*primary) {
        previous = ByteView(**primary);
        if (auto kept = backup_corrupt_primary(root, protect, **primary); !kept) {
            return kept;
        }
    }
    if (auto kept = backup_corrupt_primary(root, protect, **journal); !kept) {
        return kept;
    }
    return write_student_cache_document(root, protect, k_empty_student_cache, previous);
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
    if (opened || !is_corruption_code(opened.error().text)) {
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
