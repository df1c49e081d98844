// Free space of a volume, asked through an open folder so that the answer is about the folder
// the caller holds, not whatever a path names by the time it is looked up.
#pragma once

#include "support/result.h"

#include <cstdint>

namespace orvane::platform {

// Bytes available to the current user on the volume of the open folder `folder_fd`. Fails
// with the system's error text.
[[nodiscard]] Result<std::uint64_t> free_bytes_for_user(int folder_fd);

} // namespace orvane::platform
