/*
 * Tests show_classroom_window_impl, which brings the window labelled main forward with unminimize,
 * show and set_focus in that order and stops at the first step that fails. If the main window is
 * missing or destroyed, it answers a not-ready text before running any operation. Called from
 * another thread, it queues the three operations to the shell's main loop and succeeds. Once that
 * loop has ended, the queuing itself fails.
 */
#include "app/classroom_window.h"
#include "testing/test_shell.h"

#include <gtest/gtest.h>
#include <thread>

namespace orvane::app {
namespace {

using testing::TestShell;
using Ops = std::vector<std::string>;

// Hidden and minimised, so each of the three steps has a visible effect to check.
void add_hidden_minimised_main(TestShell& shell) {
    shell.add_window("main", false);
    auto window = *shell.window("main");
    window.minimized = true;
    shell.set_window("main", window);
}

TEST(ClassroomWindow, IsUnminimisedShownAndFocusedInOrder) {
    TestShell shell;
    add_hidden_minimised_main(shell);
    // A second, visible window must not be touched: the recorded operations name only main.
    shell.add_window("pet", true);
    ASSERT_TRUE(show_classroom_window_impl(shell));
    const auto main = shell.window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(shell.operations(), (Ops{"unminimize main", "show main", "set_focus main"}));
}

TEST(ClassroomWindow, WithoutTheMainWindowAnswersNotReady) {
    TestShell shell;
    shell.add_window("pet", true);
    EXPECT_EQ(show_classroom_window_impl(shell).error().text, "教室窗口尚未就绪。");
    shell.add_window("main");
    // A destroyed window is answered the same way as one that was never added.
    ASSERT_TRUE(shell.destroy("main"));
    shell.clear_operations();
    EXPECT_EQ(show_classroom_window_impl(shell).error().text, "教室窗口尚未就绪。");
    EXPECT_TRUE(shell.operations().empty());
}

TEST(ClassroomWindow, StopsAtTheFirstFailure) {
    const struct {
        const char* failing;
        Ops done;
    } cases[] = {
        {"unminimize", {}},
        {"show", {"unminimize main"}},
        {"set_focus", {"unminimize main", "show main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        TestShell shell;
        add_hidden_minimised_main(shell);
        // Each case fails one step. The steps before it are recorded and the steps after it never
        // run.
        shell.fail_operation(c.failing, "main", std::string("cannot ") + c.failing);
        EXPECT_EQ(show_classroom_window_impl(shell).error().text,
                  std::string("cannot ") + c.failing);
        EXPECT_EQ(shell.operations(), c.done);
    }
}

TEST(ClassroomWindow, FromAnotherThreadTheOperationsAreQueuedInOrder) {
    TestShell shell;
    add_hidden_minimised_main(shell);
    Result<void> answer = fail("not run");
    // From a worker thread the call succeeds once the operations are queued, before any of them
    // has run.
    std::thread([&] { answer = show_classroom_window_impl(shell); }).join();
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_TRUE(shell.operations().empty());
    // Draining the main loop runs the three queued operations in order.
    EXPECT_EQ(shell.drain_main(), 3u);
    EXPECT_EQ(shell.operations(), (Ops{"unminimize main", "show main", "set_focus main"}));
    EXPECT_TRUE(shell.window("main")->focused);

    // Once the loop has ended, queuing is the operation that fails.
    shell.end_event_loop();
    // The same call from a thread now answers failure rather than a success that was never queued.
    std::thread([&] { answer = show_classroom_window_impl(shell); }).join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, platform::k_event_loop_gone_text);
}

} // namespace
} // namespace orvane::app
