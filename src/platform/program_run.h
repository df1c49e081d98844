// Runs a program from a descriptor the caller holds open, never from a path: what was checked
// is what runs, whatever happens to the file's name meanwhile. Standard streams, environment
// and working folder are the caller's.
#pragma once

#include "platform/install_fs.h"

#include <string>
#include <vector>

namespace orvane::platform {

// Runs the executable open at `fd` with `arguments` (the first one is the program's name as
// it sees it) and waits for it without a time limit. Its exit code, or 128 + the signal that
// ended it; a failure to start or to wait is the system error number.
[[nodiscard]] SysResult<int> run_open_executable(int fd, const std::vector<std::string>& arguments);

} // namespace orvane::platform
