#include "storage/student_cache_write.h"

#include "storage/atomic_commit.h"
#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_journal.h"
#include "support/uuid.h"

#include "json/reader.h"
#include "json/writer.h"

namespace orvane::storage {

Result<void> store_student_cache(const ProtectedRoot& root, const platform::UserProtect& protect,
                                 std::string_view text) {
    if (auto checked = check_student_cache_document(text); !checked) {
        return checked;
    }
    auto current = load_student_cache(root, protect);
    if (!current) {
        return std::unexpected(current.error());
    }
    auto journal_exists = student_cache_file_exists(root, k_journal_file_name);
    if (!journal_exists) {
        return std::unexpected(journal_exists.error());
    }
    // Only a store with a journal can skip: a primary alone gains its journal by this write.
    if (*journal_exists && *current) {
        auto stored = json::parse_json_value_from_text(**current);
        auto incoming = json::parse_json_value_from_text(text);
        if (stored && incoming && *stored == *incoming) {
            return {};
        }
    }
    auto primary = read_student_cache_file(root, k_primary_file_name);
    if (!primary) {
        return std::unexpected(primary.error());
    }
    std::optional<ByteView> previous;
    if (*primary) {
        previous = ByteView(**primary);
    }
    return write_student_cache_document(root, protect, text, previous);
}

Result<void> write_student_cache_document(const ProtectedRoot& root,
                                          const platform::UserProtect& protect,
                                          std::string_view text,
                                          std::optional<ByteView> previous_primary) {
    auto value = json::parse_json_value_from_text(text);
    if (!value) {
        return fail(k_cache_json_invalid);
    }
    json::Object* object = value->if_object();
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
    std::string stored = json::to_compact(*value);
    auto sealed = seal_private_envelope(protect, stored);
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
