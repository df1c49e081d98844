/*
 * Picks one entry mode from the argument vector and runs that mode's runner, returning its exit
 * code. select_entry_mode tests the switches in a fixed order, so the first match wins even when
 * several switches are present. dispatch_entry_modes wraps argv in string views and strips the
 * program path before handing the rest to most runners. The desktop run instead gets the whole
 * vector. Standard output is flushed before the code is returned.
 */
#include "app/entry_modes.h"

#include "app/build_info.h"
#include "app/mode_runners.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::app {

EntryMode select_entry_mode(std::span<const std::string_view> process_args) {
    // Drops the program path; with argc 0 the empty vector stays empty, so subspan(1) is never
    // taken on it.
    const auto args = process_args.empty() ? process_args : process_args.subspan(1);
    // The installer switch counts only as the first argument and beats everything after it: "prog
    // --orvane-installer --verify-embedded-frontend" selects Installer.
    if (!args.empty() && args.front() == k_installer_switch) {
        return EntryMode::Installer;
    }
    // Build info needs exactly one argument; "prog --orvane-update-build-info x" falls through to
    // the later checks and, if none match, to the desktop run.
    if (args.size() == 1 && args.front() == k_build_info_switch) {
        return EntryMode::BuildInfo;
    }
    // Matched by prefix in any position, so a switch carrying a suffix such as "=value" still
    // selects the check.
    if (std::ranges::any_of(
            args, [](std::string_view arg) { return arg.starts_with(k_embedded_check_switch); })) {
        return EntryMode::EmbeddedCheck;
    }
    // The update run's switch counts in any position, the program path included: the
    // scheduled task may start the program with it anywhere.
    if (std::ranges::find(process_args, k_system_update_switch) != process_args.end()) {
        return EntryMode::SystemUpdate;
    }
    // Tested after the update switch, so a vector holding both runs the system update.
    if (!args.empty() && args.front() == k_relaunch_switch) {
        return EntryMode::RelaunchAfterUpdate;
    }
    return EntryMode::Desktop;
}

int dispatch_entry_modes(int argc, char** argv, const update::UpdateSettings& settings) {
    const std::vector<std::string_view> process_args(argv, argv + argc);
    const EntryMode mode = select_entry_mode(process_args);
    const auto args = std::span(process_args).subspan(process_args.empty() ? 0 : 1);
    int code = 0;
    switch (mode) {
    case EntryMode::Installer:
        code = run_install_mode(args, settings);
        break;
    case EntryMode::BuildInfo: {
        const std::string line = print_update_build_info() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        code = 0;
        break;
    }
    case EntryMode::EmbeddedCheck:
        code = verify_embedded_frontend(args);
        break;
    case EntryMode::SystemUpdate:
        code = run_system_update_mode(settings);
        break;
    case EntryMode::RelaunchAfterUpdate:
        code = run_relaunch_after_update_mode(args, settings);
        break;
    case EntryMode::Desktop:
        code = run_desktop_app(process_args, settings);
        break;
    }
    // Output from any mode, including the build-info line, is flushed before the caller gets the
    // code.
    std::fflush(stdout);
    return code;
}

} // namespace orvane::app
