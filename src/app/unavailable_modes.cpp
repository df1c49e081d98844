// Modes whose runners are not part of this build yet. Each says so plainly and ends with the
// exit code of a failed run of that mode, so no caller mistakes it for success.
#include "app/mode_runners.h"

#include <cstdio>

namespace orvane::app {
namespace {

int unavailable(const char* mode, int code) {
    std::fprintf(stderr, "%s: not available in this build\n", mode);
    return code;
}

} // namespace

int run_system_update_mode() {
    return unavailable("system-update run", 1);
}

} // namespace orvane::app
