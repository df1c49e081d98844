// The machine's fixed identifier, the one value that stays the same for every user and every
// installation on one computer. The classroom device id of a bound classroom computer is
// derived from it, so a reinstalled program is recognised as the same classroom computer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::platform {

inline constexpr char k_machine_id_file[] = "/etc/machine-id";

// The raw identifier text as the system keeps it, or none when it cannot be read as text.
// Callers trim and fold it themselves. Reads at most 4 KiB.
std::optional<std::string> read_machine_guid(const std::filesystem::path& file = k_machine_id_file);

} // namespace orvane::platform
