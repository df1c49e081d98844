// Starting a program that outlives the step that started it: no console, no inherited
// standard streams, a working folder of its own and, where asked, a session of its own so
// that nothing sent to the starter's process group or terminal reaches it. The caller owns
// the child: it reaps it (or exits and leaves that to the system).
#pragma once

#include "support/result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::platform {

enum class SpawnSession {
    own,       // the child leads a new session (and process group)
    inherited, // the child stays in the starter's session and process group
};

struct SpawnRequest {
    std::string program;           // an absolute path, run as it is (no search)
    std::vector<std::string> args; // after the program path, which is the child's argv[0]
    std::string working_folder;
    SpawnSession session = SpawnSession::own;
};

// The child's process id; its standard input, output and error are "/dev/null", its signal
// mask is empty and its environment is the starter's. A failure (the program missing or not
// executable, the folder missing, no resources) carries the system error text, and no
// process is left running.
[[nodiscard]] Result<pid_t> spawn_detached(const SpawnRequest& request);

} // namespace orvane::platform
