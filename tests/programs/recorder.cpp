// A stand-in for the program in the relaunch tests: it carries the version note of a newer
// release and writes what it was started with beside itself, to "<its path>.record": its
// working folder, whether it leads its own session, where its standard streams go and each
// argument on a line of its own. The record appears whole (written aside, then renamed).
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string link_of(const char* path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
}

} // namespace

int main(int argc, char** argv) {
    std::string record;
    char cwd[PATH_MAX];
    record += "cwd=" + std::string(::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    record += std::string("session-leader=") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
    record += "stdin=" + link_of("/proc/self/fd/0") + "\n";
    record += "stdout=" + link_of("/proc/self/fd/1") + "\n";
    record += "stderr=" + link_of("/proc/self/fd/2") + "\n";
    for (int i = 1; i < argc; ++i) {
        record += "arg=" + std::string(argv[i]) + "\n";
    }
    const std::string self = link_of("/proc/self/exe");
    const std::string aside = self + ".record-part";
    std::FILE* file = std::fopen(aside.c_str(), "w");
    if (file == nullptr) {
        return 3;
    }
    std::fwrite(record.data(), 1, record.size(), file);
    if (std::fclose(file) != 0) {
        return 3;
    }
    return std::rename(aside.c_str(), (self + ".record").c_str()) == 0 ? 0 : 3;
}
