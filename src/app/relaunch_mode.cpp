// The relaunch watcher's entry: this process's context with the settings the entry hands every
// mode, then the watcher itself.
#include "app/mode_runners.h"
#include "update/relaunch.h"

namespace orvane::app {

int run_relaunch_after_update_mode(std::span<const std::string_view> args,
                                   const update::UpdateSettings& settings) {
    auto context = update::running_relaunch_context(settings);
    if (!context) {
        return update::k_watcher_refused;
    }
    // The first argument is the switch that chose this mode.
    return update::run_relaunch_after_update_mode(args.empty() ? args : args.subspan(1), *context);
}

} // namespace orvane::app
