// The Linux setup program: "Orvane-Setup-<version>-x64.exe /S [/UPDATE] [/D=<folder>]".
// It installs the program packed behind it, running the program's own installer mode for the
// native steps, and exits 0 only when every step has succeeded:
//   1. the trailer and the payload's digest, and the folder: one whose path the service manager
//      could not run the background-update task from is refused before anything is written;
//      a registry that could not take the Uninstall key (step 7) before anything is published;
//   2. "preflight" and "webview", run from a sealed in-memory copy of the payload (exit 127
//      there means the loader could not start it: WebKitGTK is missing);
//   3. no instance of the program runs;
//   4. the folder is made (0755);
//   5. "<folder>/Orvane" is published (0755);
//   6. "prepare", then "register";
//   7. the Uninstall key: DisplayVersion, InstallLocation, DisplayName;
//   8. "commit".
// With "/UPDATE" the folder is the Uninstall key's InstallLocation; a fresh install takes
// "/D=<folder>", else /opt/orvane (root) or ~/.local/opt/orvane. Each failure is one line on
// standard error and exit code 2. Whatever the umask, what users read or run (the folders,
// programs, receipt and log, the registry record, the task's units) is left open to them.
#pragma once

#include "update/update_settings.h"

#include <span>
#include <string>
#include <string_view>

namespace orvane::installer::setup {

inline constexpr char k_silent_switch[] = "/S";
inline constexpr char k_update_switch[] = "/UPDATE";
inline constexpr char k_folder_prefix[] = "/D=";
inline constexpr char k_display_name[] = "Orvane";
inline constexpr char k_install_location[] = "InstallLocation";
inline constexpr char k_display_name_value[] = "DisplayName";
inline constexpr char k_system_folder[] = "/opt/orvane";
inline constexpr char k_user_folder[] = ".local/opt/orvane";
inline constexpr int k_setup_failed = 2;
inline constexpr int k_loader_failed = 127;

// `args` without the program path. `setup_file` is this setup program's own file.
int run_setup(std::span<const std::string_view> args, const std::string& setup_file,
              const update::UpdateSettings& settings);

} // namespace orvane::installer::setup
