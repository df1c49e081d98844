// The installer mode with the settings the entry hands every mode.
#include "app/mode_runners.h"
#include "installer/install_mode.h"

namespace orvane::app {

int run_install_mode(std::span<const std::string_view> args,
                     const update::UpdateSettings& settings) {
    // The entry hands this mode only arguments that start with its switch.
    return installer::run_install_mode(args, installer::install_mode_settings(settings))
        .value_or(2);
}

} // namespace orvane::app
