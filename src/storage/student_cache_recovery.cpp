// Recovery copies: the exact bytes of a file the store could not read, encrypted for the user
// and written once under a name of their own before the file is replaced. They are only ever
// written; nothing in the program reads, counts or deletes them.
#include "storage/atomic_commit.h"
#include "storage/cache_codes.h"
#include "storage/student_cache_files.h"
#include "support/uuid.h"

namespace orvane::storage {

std::string new_recovery_file_name() {
    return std::string(k_recovery_file_prefix) + Uuid::new_v4().to_simple() +
           k_recovery_file_suffix;
}

Result<void> write_recovery_backup(const ProtectedRoot& root, const platform::UserProtect& protect,
                                   std::string_view name, ByteView file) {
    if (file.size() > k_max_recovery_payload) {
        return fail(k_cache_backup_too_large);
    }
    Bytes plain;
    plain.reserve(k_recovery_marker.size() + file.size());
    plain.insert(plain.end(), k_recovery_marker.begin(), k_recovery_marker.end());
    plain.insert(plain.end(), file.begin(), file.end());
    auto blob = protect.dpapi_transform(plain, platform::ProtectDirection::encrypt,
                                        k_recovery_marker.size() + k_max_recovery_payload);
    secure_zero(plain);
    if (!blob) {
        return fail(k_cache_encrypt_failed);
    }
    Bytes copy;
    copy.reserve(k_recovery_header.size() + blob->size());
    copy.insert(copy.end(), k_recovery_header.begin(), k_recovery_header.end());
    copy.insert(copy.end(), blob->begin(), blob->end());
    // Written under its final name: it replaces nothing, so there is nothing to rename.
    auto written = write_temp_cache_file(root, name, copy);
    if (!written) {
        return fail(k_cache_backup_failed);
    }
    return {};
}

Result<void> backup_corrupt_primary(const ProtectedRoot& root, const platform::UserProtect& protect,
                                    ByteView file) {
    return write_recovery_backup(root, protect, new_recovery_file_name(), file);
}

} // namespace orvane::storage
