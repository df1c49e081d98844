#include "app/background_launch.h"

#include "app/entry_modes.h"
#include "platform/command_line.h"

#include <algorithm>

namespace orvane::app {

bool has_background_launch_switch(std::span<const std::string> process_args) {
    // Byte equality: an argument that is not valid Unicode can never equal the ASCII switch.
    return std::ranges::find(process_args, k_background_switch) != process_args.end();
}

bool has_background_launch_switch() {
    const auto args = platform::process_arguments();
    return args && has_background_launch_switch(*args);
}

} // namespace orvane::app
