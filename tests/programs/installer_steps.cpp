// A stand-in for the program's installer mode in the setup program's tests: run as
// "<program> --orvane-installer <step> <folder>", it appends the step to the file named by
// ORVANE_TEST_STEP_LOG and succeeds. Anything else fails with the installer mode's code 2.
#include <cstdlib>
#include <fstream>
#include <string_view>

int main(int argc, char** argv) {
    const char* log = std::getenv("ORVANE_TEST_STEP_LOG");
    if (argc != 4 || std::string_view(argv[1]) != "--orvane-installer" || log == nullptr) {
        return 2;
    }
    std::ofstream out(log, std::ios::app);
    out << argv[2] << '\n';
    return out ? 0 : 2;
}
