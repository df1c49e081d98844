/*
 * Tests has_background_launch_switch, which reports whether the exact argument
 * --classroom-background appears among the arguments it is given, or, when called without any,
 * among this process's own command-line arguments.
 */
#include "app/background_launch.h"
#include "platform/executable.h"
#include "testing/run_process.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace orvane::app {
namespace {

// A lone switch still counts even though the first element is the program path, so every position
// is checked. Only a byte-for-byte equal argument matches, never one that differs in case, has a
// trailing blank, carries a value, lacks a letter or has an extra byte.
TEST(BackgroundLaunch, SwitchMustBeAWholeExactArgument) {
    const struct {
        std::vector<std::string> args; // program path first
        bool background;
    } cases[] = {
        {{"/opt/orvane/Orvane"}, false},
        {{"/opt/orvane/Orvane", "--classroom-background"}, true},
        {{"/opt/orvane/Orvane", "x", "--classroom-background", "y"}, true},
        {{"--classroom-background"}, true},
        {{"/opt/orvane/Orvane", "--Classroom-Background"}, false},
        {{"/opt/orvane/Orvane", "--classroom-background "}, false},
        {{"/opt/orvane/Orvane", "--classroom-background=1"}, false},
        {{"/opt/orvane/Orvane", "--classroom-backgroun"}, false},
        {{"/opt/orvane/Orvane", "--classroom-background\xFF"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(has_background_launch_switch(c.args), c.background);
    }
}

// Reads this process's own command line: the test runs itself again with and without the
// switch among its arguments.
TEST(BackgroundLaunch, ReadsThisProcessesOwnArguments) {
    // In a child run the variable holds the expected answer; the parent itself carries only test
    // options, hence the false at its end.
    if (const char* expected = std::getenv("ORVANE_EXPECT_BACKGROUND")) {
        EXPECT_EQ(has_background_launch_switch(), std::string(expected) == "1");
        return;
    }
    const auto self = platform::running_executable_path();
    ASSERT_TRUE(self);
    const std::string filter = "--gtest_filter=BackgroundLaunch.ReadsThisProcessesOwnArguments";
    // The filter limits each child to this one test, so a child runs only the branch above and
    // cannot start children of its own.
    const auto with = testing::run_process(self->string(), {filter, "--classroom-background"},
                                           {{"ORVANE_EXPECT_BACKGROUND", "1"}});
    EXPECT_EQ(with.exit_code, 0) << with.out << with.err;
    const auto without =
        testing::run_process(self->string(), {filter}, {{"ORVANE_EXPECT_BACKGROUND", "0"}});
    EXPECT_EQ(without.exit_code, 0) << without.out << without.err;
    EXPECT_FALSE(has_background_launch_switch());
}

} // namespace
} // namespace orvane::app
