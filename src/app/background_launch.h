// Whether this start of the program is a background launch (the autostart entry, a relaunch
// after an update): the web interface then keeps the classroom window hidden.
#pragma once

#include <span>
#include <string>

namespace orvane::app {

// True when one argument, the program path included, is exactly "--classroom-background".
bool has_background_launch_switch(std::span<const std::string> process_args);

// Body of `is_background_launch`: the test over this process's own command line. A later
// second start with the switch does not change the answer.
bool has_background_launch_switch();

} // namespace orvane::app
