#include "platform/paths.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

struct EnvCase {
    const char* xdg_data;
    const char* home;
    const char* expected; // nullptr: an error
};

TEST(Paths, AppDataFolderFollowsXdgRules) {
    const EnvCase cases[] = {
        {"/data", "/home/u", "/data/app.orvane.quorvel"},
        {nullptr, "/home/u", "/home/u/.local/share/app.orvane.quorvel"},
        {"relative/data", "/home/u", "/home/u/.local/share/app.orvane.quorvel"},
        {"", "/home/u", "/home/u/.local/share/app.orvane.quorvel"},
        {nullptr, nullptr, nullptr},
        {nullptr, "relative", nullptr},
    };
    for (const auto& c : cases) {
        c.xdg_data ? setenv("XDG_DATA_HOME", c.xdg_data, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        const auto dir = app_data_dir();
        SCOPED_TRACE(c.expected ? c.expected : "error");
        ASSERT_EQ(dir.has_value(), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
}

} // namespace
} // namespace orvane::platform
