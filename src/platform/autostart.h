// Per-user autostart entries: the programs the user's desktop session starts at sign-in.
// Each entry has a name and holds one command line and the user's own switch that can keep
// it from starting. What to register, and when, is decided above this layer; here entries
// are only read, written and removed.
//
// On Linux an entry is the XDG autostart file "<folder>/<name>.desktop": its `Exec=` line is
// the command line, and `Hidden=true` or `X-GNOME-Autostart-enabled=false` is the user's
// switch turned off.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The current user's autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
// Not created here.
[[nodiscard]] Result<std::filesystem::path> autostart_folder();

// Creates the folder and its missing parents. A failure carries the system error text.
[[nodiscard]] Result<void> create_autostart_folder(const std::filesystem::path& folder);

// One argument of an entry's command line, quoted so that the session's launcher reads it
// back as exactly `argument`.
std::string quote_autostart_argument(std::string_view argument);

// The entry's command line; nothing when the entry is missing, cannot be read, or holds no
// command line that the session's launcher could read.
std::optional<std::string> read_autostart_command(const std::filesystem::path& folder,
                                                  std::string_view name);

// Whether the user has turned the entry's start off. A missing or unreadable entry is not
// turned off.
bool read_autostart_disabled(const std::filesystem::path& folder, std::string_view name);

// Writes the entry with `command` as its command line and the user's switch turned on,
// replacing any entry of that name in one step. A failure carries the system error text.
[[nodiscard]] Result<void> write_autostart_entry(const std::filesystem::path& folder,
                                                 std::string_view name, std::string_view command);

// Removes the entry, command line and switch together; a missing entry counts as removed. A
// failure carries the system error text.
[[nodiscard]] Result<void> delete_autostart_entry(const std::filesystem::path& folder,
                                                  std::string_view name);

} // namespace orvane::platform
