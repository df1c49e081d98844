// The background update run of the shipped program: the settings of its embedded configuration.
#include "app/mode_runners.h"
#include "update/update_run.h"
#include "update/update_service.h"

namespace orvane::app {

int run_system_update_mode() {
    return update::run_system_update_mode(update::configured_update_settings());
}

} // namespace orvane::app
