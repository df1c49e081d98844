// What the end-to-end tests start a program with: the user's folders all below one temporary
// home, leak reports that name only our own code, no accessibility bus, and GDK on X11 (the
// display is the test's Xvfb, already in DISPLAY); and a poll for a condition to come about.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace orvane::testing {

inline std::map<std::string, std::string> program_environment(const std::filesystem::path& home) {
    return {
        {"XDG_RUNTIME_DIR", home / "run"},
        {"XDG_DATA_HOME", home / "data"},
        {"XDG_CONFIG_HOME", home / "config"},
        {"XDG_CACHE_HOME", home / "cache"},
        {"HOME", home},
        {"LSAN_OPTIONS", std::string("suppressions=") + ORVANE_LSAN_SUPPRESSIONS +
                             ":malloc_context_size=8:print_suppressions=0"},
        {"NO_AT_BRIDGE", "1"},
        {"GDK_BACKEND", "x11"},
    };
}

// Polls `done` every 20 ms until it holds or the limit passes. The default is for a loaded
// machine: a page of the program under the sanitizers can take over a minute there to load, draw
// and report (a pet window mapped after 30 s at a load of 40 on 8 cores).
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace orvane::testing
