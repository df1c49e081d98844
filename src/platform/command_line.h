// The running process's own command line, read afresh from the system.
#pragma once

#include "support/result.h"

#include <string>
#include <vector>

namespace orvane::platform {

// Every argument of this process as the system holds it, the program path first; the bytes
// are unconverted. A failure carries the system error text.
[[nodiscard]] Result<std::vector<std::string>> process_arguments();

} // namespace orvane::platform
