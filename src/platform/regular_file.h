// Opening a file the program owns without trusting what sits under its name: a link is never
// followed, and a FIFO or device planted in its place is refused instead of blocking the open
// or a later read. Used for the per-user key, the credential files, the autostart entry and
// the lock files that order several processes of the same user.
#pragma once

#include "support/unique_fd.h"

#include <expected>
#include <string_view>
#include <sys/types.h>

namespace orvane::platform {

// Opens `name` relative to the folder `folder_fd` (AT_FDCWD for a path) with `flags`
// (O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC are added), requires a regular file and clears
// O_NONBLOCK again. The error is an errno value: ENOENT for an absent name, ELOOP for a link,
// EINVAL for anything that is not a regular file.
[[nodiscard]] std::expected<UniqueFd, int> open_regular_file(int folder_fd, const char* name,
                                                             int flags, mode_t mode = 0600);

// Opens (creating it 0600 when missing) the lock file `name` in `folder_fd` and waits until
// this process holds an exclusive lock on it. The lock lasts while the descriptor stays open;
// it orders this program's processes of the same user, nothing else. Errors as above.
[[nodiscard]] std::expected<UniqueFd, int> take_file_lock(int folder_fd, const char* name);

} // namespace orvane::platform
