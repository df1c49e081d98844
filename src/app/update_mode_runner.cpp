// The background update run with the settings the entry hands every mode.
#include "app/mode_runners.h"
#include "update/update_run.h"

namespace orvane::app {

int run_system_update_mode(const update::UpdateSettings& settings) {
    return update::run_system_update_mode(settings);
}

} // namespace orvane::app
