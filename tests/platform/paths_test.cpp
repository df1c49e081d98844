/*
 * Checks how app_data_dir and app_config_dir build the per-user folder from XDG_DATA_HOME,
 * XDG_CONFIG_HOME and HOME. The first test walks a table of environment settings, setting or
 * clearing both variables for each case, then compares the answer or expects an error. The second
 * test builds a home that is reached through a symlink inside a temp folder. It checks that the
 * answers are real, link-free paths, even where the last folders do not exist yet.
 */
#include "platform/paths.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using testing::TempDir;

// One environment setup; a null xdg_data or home means the variable is cleared, which the table
// treats apart from an empty value.
struct EnvCase {
    const char* xdg_data;
    const char* home;
    const char* expected; // nullptr: an error
};

TEST(Paths, AppDataFolderFollowsXdgRules) {
    // Going by these cases, XDG_DATA_HOME is used only when it is non-empty and absolute, else
    // HOME plus .local/share; a missing or relative HOME gives an error.
    const EnvCase cases[] = {
        {"/data", "/home/u", "/data/app.orvane.quorvel"},
        {nullptr, "/home/u", "/home/u/.local/share/app.orvane.quorvel"},
        {"relative/data", "/home/u", "/home/u/.local/share/app.orvane.quorvel"},
        {"", "/home/u", "/home/u/.local/share/app.orvane.quorvel"},
        {nullptr, nullptr, nullptr},
        {nullptr, "relative", nullptr},
    };
    for (const auto& c : cases) {
        // Every case sets or clears both variables, so no case inherits the one before it.
        c.xdg_data ? setenv("XDG_DATA_HOME", c.xdg_data, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        const auto dir = app_data_dir();
        SCOPED_TRACE(c.expected ? c.expected : "error");
        // ASSERT rather than EXPECT, so dir-> below is never reached on an empty result.
        ASSERT_EQ(dir.has_value(), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
}

// A home reached through a link is answered by its real path, so that the protected folders,
// which refuse every link from "/" down, can still be opened below it.
TEST(Paths, BaseFoldersAreAnsweredWithLinksResolved) {
    const TempDir temp;
    const std::filesystem::path real_home = temp.path() / "var" / "home" / "u";
    std::filesystem::create_directories(real_home / ".local" / "share");
    // The link target is relative to temp, so temp/home/u names the same folder as
    // temp/var/home/u.
    std::filesystem::create_symlink("var/home", temp.path() / "home");
    const std::string linked_home = (temp.path() / "home" / "u").string();
    // The temp folder itself may lie behind a link, so the expected paths start from its canonical
    // form.
    const std::filesystem::path real_temp = std::filesystem::canonical(temp.path());
    const std::filesystem::path real_user = real_temp / "var" / "home" / "u";

    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", linked_home.c_str(), 1);
    auto data = app_data_dir();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, real_user / ".local" / "share" / "app.orvane.quorvel");
    // ~/.config does not exist yet: the existing part is resolved, the rest kept.
    auto config = app_config_dir();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, real_user / ".config" / "app.orvane.quorvel");

    const std::string linked_data = (temp.path() / "home" / "u" / ".local" / "share").string();
    // A data folder that is itself given through the link must be resolved the same way.
    setenv("XDG_DATA_HOME", linked_data.c_str(), 1);
    data = app_data_dir();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, real_user / ".local" / "share" / "app.orvane.quorvel");
    unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace orvane::platform
