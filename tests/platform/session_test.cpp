/*
 * Tests the desktop-session check and failed process starts. ScopedEnv sets or clears one
 * environment variable and restores the earlier value on destruction, so each case sees exactly
 * the DISPLAY and WAYLAND_DISPLAY it lists. The spawn test hands spawn_detached three requests
 * that cannot start: a missing program, a missing working folder, and a folder given as the
 * program. It checks that the error text carries the system message and error number.
 */
#include "platform/session.h"
#include "platform/spawn.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace orvane::platform {
namespace {

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
public:
    // The old value is read before set() overwrites it; if the variable was unset, m_old stays
    // empty and the destructor unsets it again.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Per the table, an empty value counts as unset; a non-empty value in either variable means a
// desktop session.
TEST(Session, OutsideADesktopWhenNeitherDisplayIsSet) {
    const struct {
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        bool services;
    } cases[] = {
        {std::nullopt, std::nullopt, true}, {"", "", true},           {":0", std::nullopt, false},
        {std::nullopt, "wayland-0", false}, {"", "wayland-0", false},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so both variables are restored at the end of every iteration,
        // wayland first.
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(is_services_session(), c.services)
            << c.display.value_or("<unset>") << " " << c.wayland.value_or("<unset>");
    }
}

TEST(Spawn, AFailedStartLeavesNoProcessAndSaysWhy) {
    testing::TempDir temp;
    const struct {
        SpawnRequest request;
        std::string error;
    } cases[] = {
        {{(temp / "absent").string(), {}, temp.path().string(), SpawnSession::own},
         "No such file or directory (os error 2)"},
        {{"/bin/true", {}, (temp / "absent").string(), SpawnSession::inherited},
         "No such file or directory (os error 2)"},
        {{temp.path().string(), {}, temp.path().string(), SpawnSession::own},
         "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto pid = spawn_detached(c.request);
        // Stops before pid.error() can be read on a success.
        ASSERT_FALSE(pid) << c.request.program;
        EXPECT_EQ(pid.error().text, c.error) << c.request.program;
    }
    // glibc reaped every failed child itself.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
} // namespace orvane::platform
