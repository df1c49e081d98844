#include "app/build_info.h"

#include "json/value.h"
#include "json/writer.h"

namespace orvane::app {

std::string print_update_build_info() {
    // A generic object, so the members come out in ascending byte order of their keys; the
    // update service's tooling compares this line whole.
    const json::Object info{
        {"installationPerformed", false}, {"labOnly", false}, {"product", k_application_id},
        {"productionReady", false},       {"schema", 1},      {"updateEngine", "legacy-task"},
        {"version", k_program_version},
    };
    return json::to_compact(json::Value(info));
}

} // namespace orvane::app
