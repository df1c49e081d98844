// Runs a program as a child process and collects its exit code and output, for tests that
// check the built executable from the outside.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

struct ProcessResult {
    int exit_code = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// `extra_env` is added to (or overrides) the test's own environment.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extra_env = {});

// The path of the Orvane executable of this build.
std::string orvane_executable();

} // namespace orvane::testing
