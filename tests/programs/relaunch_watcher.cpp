// The relaunch watcher of the program, for the end-to-end relaunch: the same mode the program
// runs after "--orvane-relaunch-after-update", with the surroundings a test controls taken
// from the environment: the one setup package name that counts as a running setup
// (ORVANE_HARNESS_SETUP_NAME) and the registry that holds the installation's Uninstall entry
// (ORVANE_HARNESS_REGISTRY_ROOT). The shipped program reads none of them. The program it waits
// for is the one whose instance lock is held in the user's data folder, as for the shipped
// watcher.
#include "platform/process.h"
#include "update/relaunch.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace orvane;
    update::UpdateSettings settings;
    if (const char* root = std::getenv("ORVANE_HARNESS_REGISTRY_ROOT")) {
        settings.registry_root = root;
    }
    auto context = update::running_relaunch_context(settings);
    if (!context) {
        return update::k_watcher_refused;
    }
    if (const char* setup = std::getenv("ORVANE_HARNESS_SETUP_NAME")) {
        context->setup_running = [name = std::string(setup)]() -> Result<bool> {
            const auto processes = platform::list_process_names();
            if (processes.unavailable) {
                return fail("no process list");
            }
            return std::ranges::find(processes.names, name) != processes.names.end();
        };
    }
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args.front() != update::k_relaunch_switch) {
        return update::k_watcher_refused;
    }
    return update::run_relaunch_after_update_mode(std::span(args).subspan(1), *context);
}
