// Writing the protected store: a new document goes, with a fresh commit record, into the
// journal first and the primary second, after the journal's reconciliation has brought both
// files into a consistent state. An unchanged document writes nothing.
#pragma once

#include "platform/user_protect.h"
#include "storage/protected_root.h"
#include "support/bytes.h"
#include "support/result.h"

#include "json/value.h"
#include <optional>
#include <string_view>

namespace orvane::storage {

// Stores the web interface's whole document `text`.
[[nodiscard]] Result<void> store_student_cache(const ProtectedRoot& root,
                                               const platform::UserProtect& protect,
                                               std::string_view text);

// Writes `text` with a commit record naming `previous_primary` (the exact bytes the primary
// holds just before this write, nothing when there is no primary): journal, then primary.
[[nodiscard]] Result<void> write_student_cache_document(const ProtectedRoot& root,
                                                        const platform::UserProtect& protect,
                                                        std::string_view text,
                                                        std::optional<ByteView> previous_primary);

// The same for a document already read by `read_student_cache_document`.
[[nodiscard]] Result<void> write_student_cache_value(const ProtectedRoot& root,
                                                     const platform::UserProtect& protect,
                                                     json::Value document,
                                                     std::optional<ByteView> previous_primary);

} // namespace orvane::storage
