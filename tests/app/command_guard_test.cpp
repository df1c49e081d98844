/*
 * Tests the window command policy and guard_window_commands, which applies it as the shell's
 * command handler. The label main may call any name, even one missing from the command table,
 * while pet may call only the ten names listed here, matched exactly. A refused call is rejected
 * inside the handler with the forbidden text, so no task starts, nothing reaches the main loop and
 * no command body runs.
 */
#include "app/command_guard.h"
#include "app/dispatcher.h"
#include "testing/test_shell.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using platform::Answer;

// The exact set the pet window may call; the policy test compares every table name against it.
constexpr std::string_view k_pet_commands[] = {
    "pet_read",          "pet_drag",
    "pet_step",          "pet_hide",
    "pet_open_wall",     "pet_set_regions",
    "pet_pointer_begin", "pet_pointer_move",
    "pet_pointer_end",   "pet_request_options",
};

// Installs the guard as the command handler, so each call passes the policy before it is
// dispatched.
platform::ShellHooks guarded_hooks() {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    return hooks;
}

// std::ranges::find compares string_views by content, so only an exact match counts.
bool is_pet_command(std::string_view name) {
    return std::ranges::find(k_pet_commands, name) != std::end(k_pet_commands);
}

TEST(WindowCommandPolicy, MainMayCallEveryNameAndPetOnlyItsTen) {
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(window_command_allowed("main", entry.name)) << entry.name;
        EXPECT_EQ(window_command_allowed("pet", entry.name), is_pet_command(entry.name))
            << entry.name;
    }
    EXPECT_TRUE(window_command_allowed("main", "no_such_command"));
    // For pet, an unknown name is refused by the policy instead of reaching the unknown-command
    // path.
    EXPECT_FALSE(window_command_allowed("pet", "no_such_command"));
    // A trailing space, a change of case or a prefix all fail, because names are compared exactly.
    EXPECT_FALSE(window_command_allowed("pet", "pet_read "));
    EXPECT_FALSE(window_command_allowed("pet", "PET_READ"));
    EXPECT_FALSE(window_command_allowed("pet", "pet_rea"));
}

TEST(WindowCommandGuard, RefusedCallsAreAnsweredAtOnceWithoutReachingTheDispatcher) {
    struct Case {
        std::string label;
        std::string command;
    };
    // Labels are matched exactly too: another case, a trailing space, an empty label or another
    // window's name is refused even for an allowed command.
    const Case cases[] = {
        {"pet", "pet_publish"},
        {"pet", "pet_asset_prefetch"},
        {"pet", "classroom_api_request"},
        {"pet", "quit_classroom_app"},
        {"pet", "no_such_command"}, // forbidden, never the unknown-command text
        {"Main", "read_update_engine_kind"},
        {"main ", "read_update_engine_kind"},
        {"PET", "pet_read"},
        {"pet ", "pet_read"},
        {"", "pet_read"},
        {"settings", "pet_read"},
    };
    for (const auto& c : cases) {
        testing::TestShell shell(guarded_hooks());
        const auto call = shell.invoke(c.label, c.command);
        // Answered inside the handler: no task was started and nothing ran on the loop.
        ASSERT_TRUE(call->answered()) << c.label << " " << c.command;
        EXPECT_EQ(call->answers,
                  (std::vector<Answer>{{Answer::Kind::Rejected, k_window_command_forbidden}}))
            << c.label << " " << c.command;
        // Zero drained tasks shows that nothing was queued to the main loop.
        EXPECT_EQ(shell.drain_main(), 0u);
        EXPECT_FALSE(shell.exit_code().has_value()); // quit_classroom_app did not run
    }
}

TEST(WindowCommandGuard, ThePetWindowsTenCommandsPassTheGuard) {
    for (const auto name : k_pet_commands) {
        testing::TestShell shell(guarded_hooks());
        const Answer answer = shell.invoke_and_wait("pet", std::string(name));
        // These calls may still fail inside their bodies; only the forbidden text and the
        // unknown-command text are ruled out.
        EXPECT_NE(answer.payload, k_window_command_forbidden) << name;
        EXPECT_NE(answer.payload, platform::unknown_command_text(name)) << name;
    }
}

TEST(WindowCommandGuard, AnUnknownNameFromMainGetsTheShellsUnknownCommandText) {
    testing::TestShell shell(guarded_hooks());
    // From main the guard lets the unknown name through, so the rejection is the shell's own
    // unknown-command text, not the forbidden one.
    const auto call = shell.invoke("main", "no_such_command");
    EXPECT_EQ(call->answers,
              (std::vector<Answer>{
                  {Answer::Kind::Rejected, platform::unknown_command_text("no_such_command")}}));
}

} // namespace
} // namespace orvane::app
