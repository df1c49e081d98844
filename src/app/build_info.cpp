#include "app/build_info.h"

#include <fmt/format.h>

namespace orvane::app {

std::string print_update_build_info() {
    // Members in ascending byte order of their keys; the reader compares this line whole.
    return fmt::format(R"({{"installationPerformed":false,"labOnly":false,"product":"{}",)"
                       R"("productionReady":false,"schema":1,"updateEngine":"legacy-task",)"
                       R"("version":"{}"}})",
                       k_application_id, k_program_version);
}

} // namespace orvane::app
