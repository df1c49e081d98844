// The shipped setup stub: the running account's registry and the program's own name.
#include "installer/setup/setup_program.h"
#include "support/runtime.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const orvane::update::UpdateSettings settings;
    return orvane::runtime::end_process_after_tasks(
        orvane::installer::setup::run_setup(args, "/proc/self/exe", settings));
}
