// The web interface's protected store commands: argument decoding and the JSON answers around
// the store's own operations, which block and so run inside the command's task.
#pragma once

#include "app/dispatcher.h"

namespace orvane::app {

Result<std::string> run_read_student_cache(Call& call);
Result<std::string> run_write_student_cache(Call& call);
Result<std::string> run_rebuild_student_cache(Call& call);

} // namespace orvane::app
