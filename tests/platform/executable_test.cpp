#include "platform/executable.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(RunningExecutable, IsTheFullPathOfThisProgram) {
    const auto path = running_executable_path();
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "test_platform");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

} // namespace
} // namespace orvane::platform
