// Rebuilding the protected store on the user's confirmation: a store whose files cannot be
// used is replaced after every file it replaces has been kept in a recovery copy, by the
// primary's document when only the journal is unusable, else by an empty document. A readable
// store, and a primary that is unreadable for a reason other than damage (sealed for another user,
// a document of another schema), are never replaced.
#pragma once

#include "platform/user_protect.h"
#include "storage/protected_root.h"
#include "support/result.h"

namespace orvane::storage {

// The document a rebuild starts the store with.
inline constexpr char k_empty_student_cache[] = R"({"schema":1,"entries":{}})";

[[nodiscard]] Result<void> rebuild_student_cache_impl(const ProtectedRoot& root,
                                                      const platform::UserProtect& protect);

} // namespace orvane::storage
