// Where the program keeps its per-user files. Every subsystem reaches the application-data
// folder through this one resolver so they all agree on it. The user's base folders are
// answered with the links in them resolved; below them the program's own folders are opened
// without following any link.
#pragma once

#include "support/result.h"

#include <filesystem>

namespace orvane::platform {

inline constexpr char k_app_folder_name[] = "app.orvane.quorvel";

// The application-data folder: $XDG_DATA_HOME/app.orvane.quorvel, else
// $HOME/.local/share/app.orvane.quorvel. Only an absolute base counts. Not created here.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

// The per-user configuration folder of the program: $XDG_CONFIG_HOME/app.orvane.quorvel, else
// $HOME/.config/app.orvane.quorvel. Not created here.
[[nodiscard]] Result<std::filesystem::path> app_config_dir();

// Makes `folder` with mode 0700, missing parents too (also 0700), and closes an existing one of
// the user's own to everyone else. False for a link, a non-folder or another user's folder.
[[nodiscard]] bool make_private_folder(const std::filesystem::path& folder);

// The user's configuration base ($XDG_CONFIG_HOME, else $HOME/.config), for files that belong
// to other programs' conventions such as autostart entries.
[[nodiscard]] Result<std::filesystem::path> user_config_base();

} // namespace orvane::platform
