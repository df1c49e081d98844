#include "storage/student_cache_write.h"

#include "storage/atomic_commit.h"
#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_journal.h"
#include "support/uuid.h"

#include "json/writer.h"

namespace orvane::storage {

Result<void> store_student_cache(const ProtectedRoot& root, const platform::UserProtect& protect,
                                 std::string_view text) {
    auto incoming = read_student_cache_document(text);
    if (!incoming) {
        return std::unexpected(incoming.error());
    }
    auto current = load_student_cache_state(root, protect);
    if (!current) {
        return std::unexpected(current.error());
    }
    // Only a store with a journal can skip: a primary alone gains its journal by this write.
    if (current->journal_exists && current->document && current->document->value == *incoming) {
        return {};
    }
    std::optional<ByteView> previous;
    if (current->primary) {
        previous = ByteView(*current->primary);
    }
    return write_student_cache_value(root, protect, std::move(*incoming), previous);
}

Result<void> write_student_cache_document(const ProtectedRoot& root,
                                          const platform::UserProtect& protect,
                                          std::string_view text,
                                          std::optional<ByteView> previous_primary) {
    auto value = read_student_cache_document(text);
    if (!value) {
        return std::unexpected(value.error());
    }
    return write_student_cache_value(root, protect, std::move(*value), previous_primary);
}

Result<void> write_student_cache_value(const ProtectedRoot& root,
                                       const platform::UserProtect& protect, json::Value document,
                                       std::optional<ByteView> previous_primary) {
    json::Object* object = document.if_object();
    if (object == nullptr) {
        return fail(k_cache_envelope_invalid);
    }
    json::Value previous = nullptr;
    if (previous_primary) {
        previous = file_sha256_hex(*previous_primary);
    }
    object->insert_or_assign(
        k_commit_record_member,
        json::Object{{"id", Uuid::new_v4().to_string()}, {"previousSha256", std::move(previous)}});
    std::string stored = json::to_compact(document);
    // Written just now from a checked value with only the record added: its size is all that
    // is left to check.
    auto sealed = seal_checked_document(protect, stored);
    secure_zero(stored);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    // Journal first: a crash between the two commits leaves a journal that names the primary
    // it was meant to replace, and the next load finishes the write.
    if (auto committed = commit_cache_file(root, k_journal_file_name, *sealed); !committed) {
        return committed;
    }
    return commit_cache_file(root, k_primary_file_name, *sealed);
}

} // namespace orvane::storage
