// A system tray host for a computer's private display in the whole-system tests: desktops that
// run the classroom computer have one, and without one the program rightly keeps a classroom
// window shown that would otherwise wait in the tray. Owns the tray selection until killed;
// prints "TRAY-READY" once it does.
#include "testing/x11_tray_host.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* display = argc > 1 ? argv[1] : std::getenv("DISPLAY");
    if (display == nullptr) {
        std::fprintf(stderr, "tray host: no display\n");
        return 2;
    }
    try {
        orvane::testing::X11TrayHost host(display);
        std::printf("TRAY-READY\n");
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tray host: %s\n", error.what());
        return 1;
    }
}
