// A stand-in process for the scans: it carries a version note like the program and sleeps for
// the seconds given as its first argument (default 60), so tests can run it under any name.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
