// A harness build of the program for the end-to-end update: the installer mode and the
// background update run of the real code, with the settings of the test's environment.
// Built once per version (ORVANE_HARNESS_VERSION), each stamped with that version.
#include "harness_settings.h"
#include "installer/install_mode.h"
#include "update/update_run.h"

#include <algorithm>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const orvane::update::UpdateSettings settings =
        orvane::e2e::harness_update_settings(ORVANE_HARNESS_VERSION);
    if (!args.empty() && args.front() == orvane::installer::k_installer_switch) {
        return orvane::installer::run_install_mode(
                   args, orvane::installer::install_mode_settings(settings))
            .value_or(2);
    }
    if (std::ranges::find(args, std::string_view("--orvane-system-update")) != args.end()) {
        return orvane::update::run_system_update_mode(settings);
    }
    return 2;
}
