// A stand-in setup package for the update run's tests. The tests append a line
// "\nFAKE-SETUP <version>\n" to a copy of this program (so each package has bytes of its own)
// and steer it through the environment:
//   ORVANE_FAKE_SETUP_LOG     a file it appends its arguments to, one line per start;
//   ORVANE_FAKE_SETUP_ACTION  "exit:<n>" ends with n; "kill" dies by SIGKILL; "install" puts a
//                             verified installation of its version in place, as a real setup
//                             program would, into ORVANE_FAKE_SETUP_FOLDER with the registry
//                             root ORVANE_FAKE_SETUP_REGISTRY.
#include "platform/registry.h"
#include "support/hash.h"
#include "testing/elf_notes.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void write(const fs::path& path, const std::string& bytes, fs::perms perms) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, perms);
}

int install(const std::string& own) {
    const std::string marker = "FAKE-SETUP ";
    const auto at = own.rfind(marker);
    if (at == std::string::npos) {
        return 3;
    }
    std::string version = own.substr(at + marker.size());
    while (!version.empty() && version.back() == '\n') {
        version.pop_back();
    }
    const fs::path folder = env("ORVANE_FAKE_SETUP_FOLDER");
    const std::string main = orvane::testing::elf_with_version(version);
    const auto exec = fs::perms(0755);
    write(folder / "Orvane", main, exec);
    write(folder / "updater" / ("OrvaneUpdater-" + version), main, exec);
    const std::string digest = orvane::sha256_hex(orvane::as_bytes(main));
    write(folder / "updater" / "installation.json",
          "{\"schema\":1,\"version\":\"" + version + "\",\"sha256\":\"" + digest + "\"}",
          fs::perms(0644));
    const orvane::platform::FileRegistry registry(env("ORVANE_FAKE_SETUP_REGISTRY"));
    const auto written =
        registry.write_value("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane",
                             "DisplayVersion", {orvane::platform::RegistryType::string, version});
    return written ? 0 : 4;
}

} // namespace

int main(int argc, char** argv) {
    {
        std::ofstream log(env("ORVANE_FAKE_SETUP_LOG"), std::ios::app);
        for (int i = 1; i < argc; ++i) {
            log << (i > 1 ? " " : "") << argv[i];
        }
        log << '\n';
    }
    const std::string action = env("ORVANE_FAKE_SETUP_ACTION");
    if (action.starts_with("exit:")) {
        return std::atoi(action.c_str() + 5);
    }
    if (action == "kill") {
        std::raise(SIGKILL);
    }
    if (action == "install") {
        std::stringstream own;
        own << std::ifstream("/proc/self/exe", std::ios::binary).rdbuf();
        return install(own.str());
    }
    return 5;
}
