/*
 * Drives the desktop commands for the tray, the classroom window, the background-launch flag and
 * autostart through a test shell whose command handler is guard_window_commands. Each answer is
 * checked as Resolved with a JSON payload, or as Rejected with a text. Arguments of the wrong
 * type, or missing ones, are refused with the argument parser's text before any effect. Autostart
 * depends on the executable's name, so one test reruns a copy of this program named Orvane, with a
 * temporary configuration folder, to reach the working path.
 */
#include "app/autostart.h"
#include "app/classroom_tray.h"
#include "app/command_guard.h"
#include "platform/executable.h"
#include "records/command_arguments.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using platform::Answer;
using Kind = Answer::Kind;
using orvane::testing::TestShell;

platform::ShellHooks guarded_hooks() {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    return hooks;
}

Answer rejected(std::string text) {
    return {Kind::Rejected, std::move(text)};
}

// A command that succeeds without a value answers with the JSON null.
const Answer k_null{Kind::Resolved, "null"};

TEST(ClassroomCommands, TrayFollowsEnabledAndRefusesBadArguments) {
    TestShell shell(guarded_hooks());
    const std::string id(k_classroom_tray_id);
    const Answer wrong_type =
        shell.invoke_and_wait("main", "set_classroom_tray", json::Object{{"enabled", "yes"}});
    EXPECT_EQ(wrong_type.kind, Kind::Rejected);
    EXPECT_TRUE(
        wrong_type.payload.starts_with("invalid args `enabled` for command `set_classroom_tray`: "))
        << wrong_type.payload;
    EXPECT_EQ(shell.invoke_and_wait("main", "set_classroom_tray"),
              rejected(records::missing_argument_text("set_classroom_tray", "enabled")));
    // Neither refused call created a tray.
    EXPECT_FALSE(shell.has_tray(id));

    EXPECT_EQ(shell.invoke_and_wait("main", "set_classroom_tray", json::Object{{"enabled", true}}),
              k_null);
    EXPECT_EQ(shell.invoke_and_wait("main", "set_classroom_tray", json::Object{{"enabled", false}}),
              k_null);
    // Disabling keeps the tray but hides it.
    EXPECT_FALSE(shell.tray(id)->visible);

    TestShell bare(guarded_hooks());
    // Without a default window icon there is nothing to put in the tray, so enabling is refused.
    bare.set_default_window_icon(false);
    EXPECT_EQ(bare.invoke_and_wait("main", "set_classroom_tray", json::Object{{"enabled", true}}),
              rejected("未找到软件托盘图标。"));
}

TEST(ClassroomCommands, ShowClassroomWindowAnswersNullOrNotReady) {
    TestShell shell(guarded_hooks());
    // Before a window named main exists the command is refused; once one is added hidden, the
    // command shows and focuses it.
    EXPECT_EQ(shell.invoke_and_wait("main", "show_classroom_window"),
              rejected("教室窗口尚未就绪。"));
    shell.add_window("main", false);
    EXPECT_EQ(shell.invoke_and_wait("main", "show_classroom_window"), k_null);
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_TRUE(shell.window("main")->focused);
}

TEST(ClassroomCommands, IsBackgroundLaunchAnswersABoolean) {
    TestShell shell(guarded_hooks());
    // The extra argument is ignored, and this process was started without the switch, so the
    // answer is false.
    EXPECT_EQ(
        shell.invoke_and_wait("main", "is_background_launch", json::Object{{"enabled", true}}),
        (Answer{Kind::Resolved, "false"}));
}

// The test program is not the main executable: both autostart commands refuse, and a
// malformed argument is refused before anything is looked at.
TEST(ClassroomCommands, AutostartRefusesOtherExecutablesAndBadArguments) {
    orvane::testing::TempDir config;
    // Points autostart at an empty temporary folder for the rest of the process; the final
    // is_empty check shows that neither refused command created anything there.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TestShell shell(guarded_hooks());
    const Answer wrong_type =
        shell.invoke_and_wait("main", "set_autostart", json::Object{{"enabled", "true"}});
    EXPECT_EQ(wrong_type.kind, Kind::Rejected);
    EXPECT_TRUE(
        wrong_type.payload.starts_with("invalid args `enabled` for command `set_autostart`: "))
        << wrong_type.payload;
    EXPECT_EQ(shell.invoke_and_wait("main", "set_autostart", json::Object{{"enabled", true}}),
              rejected(k_autostart_wrong_executable));
    EXPECT_EQ(shell.invoke_and_wait("main", "read_autostart_status"),
              rejected(k_autostart_wrong_executable));
    EXPECT_TRUE(fs::is_empty(config.path()));
}

// Runs as a copy of this test program named like the main executable: both commands then
// work on the autostart folder of a temporary configuration base.
TEST(ClassroomCommands, AutostartCommandsRunForTheMainExecutable) {
    const auto self = platform::running_executable_path();
    ASSERT_TRUE(self);
    // The parent copies this binary under the name Orvane and reruns only this test in it. Seeing
    // the variable, the child takes the branch below against the XDG_CONFIG_HOME it was given. The
    // PASSED check rules out a filter that matched nothing yet exited with 0.
    if (std::getenv("ORVANE_AS_MAIN_EXECUTABLE") == nullptr) {
        orvane::testing::TempDir dir;
        const fs::path copy = dir / "bin" / "Orvane";
        fs::create_directories(copy.parent_path());
        fs::copy_file(*self, copy);
        const auto run = orvane::testing::run_process(
            copy.string(),
            {"--gtest_filter=ClassroomCommands.AutostartCommandsRunForTheMainExecutable"},
            {{"ORVANE_AS_MAIN_EXECUTABLE", "1"}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        return;
    }
    // Under any other name both commands would be refused, so the rest holds only in the renamed
    // child.
    ASSERT_EQ(self->filename(), "Orvane");
    TestShell shell(guarded_hooks());
    EXPECT_EQ(shell.invoke_and_wait("main", "set_autostart", json::Object{{"enabled", true}}),
              k_null);
    EXPECT_EQ(shell.invoke_and_wait("main", "read_autostart_status"),
              (Answer{Kind::Resolved, R"({"registered":true,"targetMatches":true,)"
                                      R"("windowsDisabled":false,"enabled":true})"}));
    const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart/Orvane.desktop";
    // The entry records the absolute path of the running copy in quotes, followed by the switch.
    EXPECT_NE(orvane::testing::read_file(entry).find("\nExec=\"" + self->string() +
                                                     "\" --classroom-background\n"),
              std::string::npos);
    EXPECT_EQ(shell.invoke_and_wait("main", "set_autostart", json::Object{{"enabled", false}}),
              k_null);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(shell.invoke_and_wait("main", "read_autostart_status"),
              (Answer{Kind::Resolved, R"({"registered":false,"targetMatches":false,)"
                                      R"("windowsDisabled":false,"enabled":false})"}));
}

} // namespace
} // namespace orvane::app
