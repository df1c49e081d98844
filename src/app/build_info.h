// The build-information line of "--orvane-update-build-info": constants of this build only,
// read by the update service's tooling to tell which engine an installation runs.
#pragma once

#include <string>

namespace orvane::app {

inline constexpr char k_application_id[] = "app.orvane.quorvel";
inline constexpr char k_program_version[] = "1.11.8";

// The compact JSON line (without the line feed), members in ascending byte order of keys.
std::string print_update_build_info();

} // namespace orvane::app
