// The installer mode of the real program: its own version and image, the real task place.
#include "app/build_info.h"
#include "app/mode_runners.h"
#include "installer/install_mode.h"

namespace orvane::app {

int run_install_mode(std::span<const std::string_view> args) {
    const installer::InstallModeSettings settings{.version = k_program_version};
    // The entry hands this mode only arguments that start with its switch.
    return installer::run_install_mode(args, settings).value_or(2);
}

} // namespace orvane::app
