// The installer mode of the real program: its own version and image, the real task place.
#include "app/mode_runners.h"
#include "installer/install_mode.h"
#include "update/update_service.h"

namespace orvane::app {

int run_install_mode(std::span<const std::string_view> args) {
    const update::UpdateSettings settings = update::configured_update_settings();
    // The entry hands this mode only arguments that start with its switch.
    return installer::run_install_mode(args, installer::install_mode_settings(settings))
        .value_or(2);
}

} // namespace orvane::app
