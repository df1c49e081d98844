/*
 * Finds the store's current document by reconciling the primary file with the journal.
 * load_student_cache_state reads both files, opens the journal when there is one, checks its
 * commit record, and decides whether the journal's bytes must be committed as the primary, keeping
 * a recovery copy of a damaged primary first. load_student_cache turns that state into the
 * document text, writing it again only when a commit record had to be taken out.
 * strip_commit_record and file_sha256_hex expose the same record handling and digest to other
 * callers.
 */
#include "storage/student_cache_journal.h"

#include "storage/atomic_commit.h"
#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/student_cache_files.h"
#include "support/hash.h"
#include "support/uuid.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <cstring>

namespace orvane::storage {
namespace {

// Either letter case passes; the digest comparison further down is an exact string match.
bool is_hex_digits(std::string_view text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The journal's "previousSha256": a text, or nothing for null.
struct CommitRecord {
    // Null means the journal's write replaced no primary.
    std::optional<std::string> previous_sha256;
};

// The journal's commit record, when it is well formed.
std::optional<CommitRecord> read_commit_record(const json::Value& value) {
    // Nothing comes back when the record is missing, is not an object, has an id that is not a
    // UUID string, lacks previousSha256, or holds one that is neither null nor 64 hex digits; an
    // absent previousSha256 fails, while null is accepted.
    const json::Value* record = value.find(k_commit_record_member);
    if (record == nullptr || !record->is_object()) {
        return std::nullopt;
    }
    const json::Value* id = record->find("id");
    if (id == nullptr || !id->is_string() || !Uuid::parse(*id->if_string())) {
        return std::nullopt;
    }
    const json::Value* previous = record->find("previousSha256");
    if (previous == nullptr) {
        return std::nullopt;
    }
    if (previous->is_null()) {
        return CommitRecord{};
    }
    if (!previous->is_string() || !is_hex_digits(*previous->if_string(), 64)) {
        return std::nullopt;
    }
    return CommitRecord{*previous->if_string()};
}

bool same_bytes(ByteView a, ByteView b) {
    // The empty test keeps memcmp from being called with the data pointers of empty views.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace

std::string file_sha256_hex(ByteView bytes) {
    return sha256_hex(bytes);
}

Result<std::string> strip_commit_record(std::string_view text) {
    auto value = json::parse_json_value_from_text(text);
    if (!value) {
        return fail(k_cache_json_invalid);
    }
    json::Object* object = value->if_object();
    // A text that is not an object, or that has no record, comes back as given; only a text that
    // held the record is written anew.
    if (object == nullptr || !object->erase(k_commit_record_member)) {
        return std::string(text);
    }
    return json::to_compact(*value);
}

namespace {

// Takes the commit record out of an opened document; true when it held one.
bool remove_commit_record(OpenedDocument& document) {
    json::Object* object = document.value.if_object();
    return object != nullptr && object->erase(k_commit_record_member);
}

} // namespace

// Both files are read before anything is decided, and a read error on either one ends the load
// unchanged.
Result<LoadedStudentCache> load_student_cache_state(const ProtectedRoot& root,
                                                    const platform::UserProtect& protect) {
    auto primary = read_student_cache_file(root, k_primary_file_name);
    if (!primary) {
        return std::unexpected(primary.error());
    }
    auto journal = read_student_cache_file(root, k_journal_file_name);
    if (!journal) {
        return std::unexpected(journal.error());
    }
    LoadedStudentCache loaded;
    loaded.journal_exists = journal->has_value();

    // Without a journal the store is empty when the primary is missing too; otherwise the primary
    // must open, and its own failure code passes up.
    if (!*journal) {
        if (!*primary) {
            return loaded;
        }
        // A damaged primary without a journal is reported, never repaired here.
        auto opened = open_private_document(protect, **primary);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        loaded.had_commit_record = remove_commit_record(*opened);
        loaded.document = std::move(*opened);
        loaded.primary = std::move(*primary);
        return loaded;
    }

    // Any failure to open the journal, whatever its code, becomes journal_invalid, so a load never
    // repairs a damaged journal.
    auto opened_journal = open_private_document(protect, **journal);
    if (!opened_journal) {
        return fail(k_cache_journal_invalid);
    }
    const auto record = read_commit_record(opened_journal->value);
    if (!record) {
        return fail(k_cache_journal_invalid);
    }

    // Commit when the primary is missing. Do not commit when the files are identical. When they
    // differ, commit if the primary opens and the record names its digest. A damaged or
    // undecryptable primary is committed over after a copy is kept. Any other failure is a
    // conflict. Example: a write cut short after the journal leaves primary A and a journal whose
    // record holds the digest of A, so the load commits.
    bool commit = false;
    if (!*primary) {
        commit = true;
    } else if (!same_bytes(**primary, **journal)) {
        auto opened = open_private_envelope(protect, **primary);
        if (opened) {
            // The primary's plaintext only shows that it opens, so it is overwritten at once.
            secure_zero(*opened);
            // Only the journal of a write that replaced exactly this primary may replace it.
            if (!record->previous_sha256 ||
                *record->previous_sha256 != file_sha256_hex(**primary)) {
                return fail(k_cache_journal_conflict);
            }
            commit = true;
        } else if (is_corruption_code(opened.error().text) ||
                   opened.error().text == k_cache_decrypt_failed) {
            // If the recovery copy cannot be written, the load stops before the damaged primary is
            // replaced.
            if (auto kept = backup_corrupt_primary(root, protect, **primary); !kept) {
                return std::unexpected(kept.error());
            }
            commit = true;
        } else {
            return fail(k_cache_journal_conflict);
        }
    }
    if (commit) {
        // The journal's exact bytes, not encrypted again.
        if (auto committed = commit_cache_file(root, k_primary_file_name, **journal); !committed) {
            return std::unexpected(committed.error());
        }
        loaded.primary = std::move(*journal);
    } else {
        loaded.primary = std::move(*primary);
    }
    // In this branch the document is always the journal's; when no commit was needed the two files
    // hold the same bytes.
    loaded.had_commit_record = remove_commit_record(*opened_journal);
    loaded.document = std::move(*opened_journal);
    return loaded;
}

Result<std::optional<std::string>> load_student_cache(const ProtectedRoot& root,
                                                      const platform::UserProtect& protect) {
    auto loaded = load_student_cache_state(root, protect);
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    // No document means that neither file exists.
    if (!loaded->document) {
        return std::optional<std::string>{};
    }
    OpenedDocument& document = *loaded->document;
    // A text without the record comes back byte for byte; one with it, written anew without.
    if (!loaded->had_commit_record) {
        return std::optional<std::string>(std::move(document.text));
    }
    // The text still holds the commit record, so it is overwritten and the value without the
    // record is written compactly.
    secure_zero(document.text);
    return std::optional<std::string>(json::to_compact(document.value));
}

} // namespace orvane::storage
