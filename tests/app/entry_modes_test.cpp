/*
 * Checks how select_entry_mode turns a process's arguments into one entry mode, and then runs the
 * built executable for three of those modes to pin their exit codes and output. The table test
 * builds the full argument list, program path first, and compares the chosen mode case by case.
 * The later tests start the real binary through run_process and compare its exit code, standard
 * output and standard error exactly.
 */
#include "app/entry_modes.h"
#include "testing/run_process.h"

#include <gtest/gtest.h>
#include <vector>

namespace orvane::app {
namespace {

// The table shows the precedence rules. An installer switch counts only as the first argument. A
// system-update switch outranks the background and build-info switches in any position. Build info
// wins only when it is the sole switch. Switches match case-sensitively and whole, with no
// trailing space and no "=value". The embedded check is the exception: it accepts any argument
// that starts with its name and outranks the update switch.
TEST(EntryModes, SelectsTheFirstModeThatApplies) {
    using enum EntryMode;
    // One case: the arguments after the program path, and the mode expected for them.
    const struct {
        std::vector<std::string_view> args; // without the program path
        EntryMode mode;
    } cases[] = {
        {{}, Desktop},
        {{"--classroom-background"}, Desktop},
        {{"--orvane-installer"}, Installer},
        {{"--orvane-installer", "--orvane-update-build-info"}, Installer},
        {{"--orvane-installer", "prepare", "/opt/x", "--orvane-system-update"}, Installer},
        {{"prepare", "--orvane-installer"}, Desktop},
        {{"--orvane-update-build-info"}, BuildInfo},
        {{"--orvane-update-build-info", "--classroom-background"}, Desktop},
        {{"--classroom-background", "--orvane-update-build-info"}, Desktop},
        {{"--orvane-update-build-info", "--orvane-system-update"}, SystemUpdate},
        {{"--ORVANE-UPDATE-BUILD-INFO"}, Desktop},
        {{"--orvane-update-build-info "}, Desktop},
        {{"--orvane-update-build-info=1"}, Desktop},
        {{"--verify-embedded-frontend"}, EmbeddedCheck},
        {{"--verify-embedded-frontendx"}, EmbeddedCheck},
        {{"--classroom-background", "--verify-embedded-frontend"}, EmbeddedCheck},
        {{"--verify-embedded-frontend", "--orvane-system-update"}, EmbeddedCheck},
        {{"--verify-embedded"}, Desktop},
        {{"--orvane-system-update"}, SystemUpdate},
        {{"--classroom-background", "--orvane-system-update"}, SystemUpdate},
        {{"--orvane-relaunch-after-update", "--since", "1"}, RelaunchAfterUpdate},
        {{"--orvane-relaunch-after-update", "--orvane-system-update"}, SystemUpdate},
        {{"--since", "1", "--orvane-relaunch-after-update"}, Desktop},
        {{"--Orvane-System-Update"}, Desktop},
    };
    for (const auto& c : cases) {
        // The selector is given the whole argument vector, so each case gets a fixed program path
        // in front, as a real launch would.
        std::vector<std::string_view> process_args{"/opt/orvane/Orvane"};
        process_args.insert(process_args.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (auto arg : c.args) {
            trace.append(arg).append(" ");
        }
        // The joined arguments label any failure, so a broken row can be told apart from the other
        // rows in the loop.
        SCOPED_TRACE(trace);
        EXPECT_EQ(select_entry_mode(process_args), c.mode);
    }
}

// Unlike the other switches, the system-update switch is found even in the first slot, where the
// program path normally sits.
TEST(EntryModes, UpdateSwitchCountsEvenAsTheProgramPath) {
    const std::vector<std::string_view> process_args{"--orvane-system-update"};
    EXPECT_EQ(select_entry_mode(process_args), EntryMode::SystemUpdate);
}

// Build-info mode prints exactly one line of compact JSON with its keys in byte order, exits 0 and
// writes nothing to standard error.
TEST(EntryModes, BuiltExecutablePrintsTheBuildInformationLine) {
    const auto result =
        testing::run_process(testing::orvane_executable(), {"--orvane-update-build-info"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "{\"installationPerformed\":false,\"labOnly\":false,\"product\":\"app.orvane."
              "quorvel\",\"productionReady\":false,\"schema\":1,\"updateEngine\":\"legacy-task\","
              "\"version\":\"1.11.8\"}\n");
    EXPECT_EQ(result.err, "");
}

TEST(EntryModes, BuiltExecutableRunsTheUpdateOnlyFromAnUpdaterFolder) {
    // The build folder is no "updater" folder: the run ends before it writes any status.
    const auto result =
        testing::run_process(testing::orvane_executable(), {"--orvane-system-update"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "更新程序必须从受保护的安装目录运行。\n");
}

// Mode selection lets extra arguments through, but the diagnostic itself insists on exactly one
// argument. Any other argument makes it exit with 2, print nothing to standard output and write
// one prefixed line to standard error.
TEST(EntryModes, EmbeddedCheckSwitchWithAnotherArgumentExitsTwo) {
    const auto result =
        testing::run_process(testing::orvane_executable(), {"--verify-embedded-frontend", "--x"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ORVANE_EMBEDDED_FRONTEND_DIAGNOSTIC_V1: diagnostic requires its single "
                          "exact argument\n");
}

} // namespace
} // namespace orvane::app
