// A harness build of the setup stub: the registry and the program name of the test's
// environment.
#include "harness_settings.h"
#include "installer/setup/setup_program.h"
#include "support/runtime.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return orvane::runtime::end_process_after_tasks(orvane::installer::setup::run_setup(
        args, "/proc/self/exe", orvane::e2e::harness_update_settings("")));
}
