// A harness build of the program for the end-to-end update: the installer mode, the
// background update run and the relaunch watcher of the real code, with the settings of the
// test's environment. Built once per version (ORVANE_HARNESS_VERSION), each stamped with that
// version. Started without a mode (as the relaunch starts the program) it writes its version
// and arguments to "<itself>.argv" and ends: no window.
#include "harness_settings.h"
#include "installer/install_mode.h"
#include "update/relaunch.h"
#include "update/update_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const orvane::update::UpdateSettings settings =
        orvane::e2e::harness_update_settings(ORVANE_HARNESS_VERSION);
    if (!args.empty() && args.front() == orvane::installer::k_installer_switch) {
        return orvane::installer::run_install_mode(
                   args, orvane::installer::install_mode_settings(settings))
            .value_or(2);
    }
    if (std::ranges::find(args, std::string_view("--orvane-system-update")) != args.end()) {
        return orvane::update::run_system_update_mode(settings);
    }
    if (!args.empty() && args.front() == orvane::update::k_relaunch_switch) {
        auto context = orvane::update::running_relaunch_context(settings);
        if (!context) {
            return orvane::update::k_watcher_refused;
        }
        return orvane::update::run_relaunch_after_update_mode(std::span(args).subspan(1), *context);
    }
    std::string record = "version=" ORVANE_HARNESS_VERSION "\n";
    for (std::string_view arg : args) {
        record += "arg=" + std::string(arg) + "\n";
    }
    const std::string path = std::filesystem::read_symlink("/proc/self/exe").string() + ".argv";
    std::FILE* file = std::fopen((path + ".part").c_str(), "w");
    if (file == nullptr) {
        return 2;
    }
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
    std::filesystem::rename(path + ".part", path);
    return 0;
}
