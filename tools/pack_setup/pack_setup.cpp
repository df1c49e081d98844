// pack_setup <stub> <program> <version> <output>: writes the setup program
// "Orvane-Setup-<version>-x64.exe" as the stub, the program it installs and the trailer.
#include "installer/setup/setup_trailer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The whole file in one read: a program of tens of MiB read byte by byte takes seconds.
std::string read_all(const char* path) {
    std::error_code failed;
    const auto size = std::filesystem::file_size(path, failed);
    std::ifstream in(path, std::ios::binary);
    if (failed || !in) {
        return {};
    }
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        return {};
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pack_setup <stub> <program> <version> <output>\n");
        return 2;
    }
    const std::string stub = read_all(argv[1]);
    const std::string program = read_all(argv[2]);
    auto trailer = orvane::installer::setup::setup_trailer(argv[3], orvane::as_bytes(program));
    if (stub.empty() || !trailer) {
        std::fprintf(stderr, "pack_setup: %s\n",
                     stub.empty() ? "the stub cannot be read" : trailer.error().text.c_str());
        return 2;
    }
    {
        std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
        out << stub << program << *trailer;
        if (!out.flush()) {
            std::fprintf(stderr, "pack_setup: cannot write %s\n", argv[4]);
            return 2;
        }
    }
    std::filesystem::permissions(argv[4], std::filesystem::perms(0755));
    return 0;
}
